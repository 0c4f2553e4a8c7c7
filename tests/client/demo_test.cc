// scripts/demo from this checkout's programs: every part runs, offline, and
// writes pictures worth looking at.
#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/client/client_support.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;

double spread(const client::Image& image) {
  double sum = 0, sum_sq = 0;
  for (auto v : image.pixels) {
    sum += v;
    sum_sq += static_cast<double>(v) * v;
  }
  const double n = static_cast<double>(image.pixels.size());
  return std::sqrt(sum_sq / n - (sum / n) * (sum / n));
}

TEST(Demo, RunsEveryPartAndWritesPictures) {
  TempDir dir;
  // No network and no proxy: the demo must need neither.
  PipeDriver demo("/bin/bash",
                  {{"LUMARET_DEMO_BIN", LUMARET_BIN_DIR},
                   {"LUMARET_DEMO_OUT", (dir / "demo").string()},
                   {"LUMARET_MODEL_MANIFEST", ""},
                   {"HTTPS_PROXY", "http://127.0.0.1:9"},
                   {"https_proxy", "http://127.0.0.1:9"}},
                  std::chrono::seconds(300), {std::string(LUMARET_SOURCE_DIR) + "/scripts/demo"});
  demo.close_input();
  std::string out;
  while (auto line = demo.read_line()) out += *line + "\n";
  ASSERT_EQ(demo.wait(), 0) << out << demo.stderr_text();

  EXPECT_THAT(out, HasSubstr("- the RAW helper decoded a real camera RAW file"));
  EXPECT_THAT(out, HasSubstr("- the assistant bridge listed the demo editor's tools and ran one"));
  EXPECT_THAT(out, HasSubstr(R"("serverInfo":{"name":"lumaret")"));

  auto preview = client::read_image((dir / "demo/raw-preview.png").string());
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ(std::max(preview->width, preview->height), 1600);
  EXPECT_GT(spread(*preview), 10);
}

}  // namespace
}  // namespace lumaret::test
