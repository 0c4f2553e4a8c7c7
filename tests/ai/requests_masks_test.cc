// The segmentation requests over pipes, as the editor sends them, with the
// package served by a local HTTPS server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/ai/package_support.h"
#include "tests/support/mask_blob.h"

namespace lumaret::test {
namespace {

struct Point {
  float x, y, label;
};

class MaskRequests : public PackageRequests {
 protected:
  std::vector<std::uint8_t> mask(PipeDriver& p, const std::string& line, std::vector<Point> points) {
    p.send(line);
    p.write(std::span(reinterpret_cast<const std::uint8_t*>(points.data()), points.size() * sizeof(Point)));
    auto reply = p.read_line();
    EXPECT_EQ(reply, "ok 1024") << line;
    if (reply != "ok 1024") return {};
    return p.read_bytes(1024 * 1024);
  }
};

TEST_F(MaskRequests, EncodeOnceThenAnswerMasks) {
  server.serve("/sam", sam);
  auto p = helper();
  p.send("sam-ready");
  EXPECT_EQ(p.read_line(), "ok 0");
  // Before any segmenter: the points are read, the answer is an error.
  p.send("sam-mask 2");
  p.write(std::string(24, '\n'));
  EXPECT_EQ(p.read_line(), "err no picture encoded");
  p.send("sam-prepare");
  EXPECT_EQ(p.read_line(), "ok");
  p.send("sam-ready");
  EXPECT_EQ(p.read_line(), "ok 1");
  p.send("sam-open");
  EXPECT_EQ(p.read_line(), "ok");
  p.send("sam-mask 1");
  p.write(std::string(12, '\0'));
  EXPECT_EQ(p.read_line(), "err no picture encoded");

  p.send("sam-encode 64 48");
  p.write(std::vector<std::uint8_t>(64 * 48 * 3, 0));
  EXPECT_EQ(p.read_line(), "ok");
  p.send("sam-mask 0");
  EXPECT_EQ(p.read_line(), "err at least one prompt point is required");

  // Candidate 0 is the best scored: the small disc, on the point.
  const auto best = blob(mask(p, "sam-mask 1", {{0.25f, 0.75f, 1.0f}}), 1024);
  EXPECT_NEAR(best.cx, 256, 1);
  EXPECT_NEAR(best.cy, 768, 1);
  EXPECT_NEAR(best.area, 28300, 600);
  // 'whole' takes the larger confident candidate under a quarter of the frame.
  EXPECT_NEAR(blob(mask(p, "sam-mask 1 whole", {{0.25f, 0.75f, 1.0f}}), 1024).area, 193200, 1500);
  // Only the exact word counts.
  EXPECT_EQ(blob(mask(p, "sam-mask 1 wholes", {{0.25f, 0.75f, 1.0f}}), 1024).area, best.area);
  // A mean label of 2.2 scores candidate 2 (radius 400) best: it stays,
  // whole or not, although it covers more than a quarter.
  const std::vector<Point> big{{0.5f, 0.5f, 2.2f}};
  const auto large = blob(mask(p, "sam-mask 1", big), 1024);
  EXPECT_GT(large.area, 1024 * 1024 / 4);
  EXPECT_EQ(blob(mask(p, "sam-mask 1 whole", big), 1024).area, large.area);

  // A failed encode keeps the previous picture.
  p.send("sam-encode 0 5");
  EXPECT_EQ(p.read_line(), "err cannot resize an empty 0×5 picture");
  EXPECT_EQ(blob(mask(p, "sam-mask 1", {{0.25f, 0.75f, 1.0f}}), 1024).area, best.area);
  // A new picture replaces it: brighter, larger discs.
  p.send("sam-encode 3 2");
  p.write(std::vector<std::uint8_t>(3 * 2 * 3, 255));
  EXPECT_EQ(p.read_line(), "ok");
  EXPECT_GT(blob(mask(p, "sam-mask 1", {{0.25f, 0.75f, 1.0f}}), 1024).area, best.area + 3000);

  EXPECT_EQ(p.wait(), 0);
  EXPECT_NE(p.stderr_text().find("CoreML unavailable (loading SAM encoder on coreml: "), std::string::npos)
      << p.stderr_text();
  EXPECT_EQ(server.count("/sam"), 1u);
}

// The package in place is opened while its digest is computed. Another
// model's package in its place opens as no segmenter, yet what the editor
// sees is the digest's verdict: the package is downloaded again and used.
TEST_F(MaskRequests, ACopyInPlaceThatFailsItsDigestIsReplacedNotReported) {
  server.serve("/sam", sam);
  std::filesystem::create_directories(models);
  write_file(models / "mask-object-sam21-small.dtmodel", denoise);
  auto p = helper();
  p.send("sam-encode 64 48");
  p.write(std::vector<std::uint8_t>(64 * 48 * 3, 0));
  EXPECT_EQ(p.read_line(), "ok");
  EXPECT_NEAR(blob(mask(p, "sam-mask 1", {{0.25f, 0.75f, 1.0f}}), 1024).area, 28300, 600);
  EXPECT_EQ(server.count("/sam"), 1u);
  EXPECT_EQ(read_file(models / "mask-object-sam21-small.dtmodel"), sam);
  // Verified in place now: a second helper opens it without a download.
  auto again = helper();
  again.send("sam-open");
  EXPECT_EQ(again.read_line(), "ok");
  EXPECT_EQ(server.count("/sam"), 1u);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(again.wait(), 0);
}

TEST_F(MaskRequests, AFailedOpenIsTriedAgainByTheNextRequest) {
  server.fail("/sam", 500);
  auto p = helper();
  p.send("sam-encode 2 2");
  p.write(std::vector<std::uint8_t>(12, 9));
  EXPECT_EQ(p.read_line(), "err The requested URL returned error: 500");
  p.send("sam-mask 1");
  p.write(std::string(12, '\0'));
  EXPECT_EQ(p.read_line(), "err no picture encoded");
  server.serve("/sam", sam);
  p.send("sam-encode 2 2");
  p.write(std::vector<std::uint8_t>(12, 9));
  EXPECT_EQ(p.read_line(), "ok");
  EXPECT_EQ(p.wait(), 0);
}

}  // namespace
}  // namespace lumaret::test
