// "masks" on the generated segmenter, whose decoder draws discs of radius
// 100, 250 and 400 (in its 1024 × 1024 frame) around the first click and
// prefers the smallest; "whole" picks the 250 one.
#include <cmath>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/client/client_support.h"
#include "tests/support/real_sam.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;

class ClientMasks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(client::write_png(client::Image(800, 400, {120, 130, 140}), photo_));
    seed_models(dir_ / "models", dir_ / "manifest.json", {}, {fixture("packages/mask-object-sam21-small.dtmodel")});
  }
  std::map<std::string, std::string> env() const {
    return {{"LUMARET_MODELS", (dir_ / "models").string()}, {"LUMARET_MODEL_MANIFEST", (dir_ / "manifest.json").string()}};
  }
  TempDir dir_;
  std::string photo_ = (dir_ / "photo.png").string();
  std::string out_ = (dir_ / "out.png").string();
  std::string mask_ = (dir_ / "mask.png").string();
};

TEST_F(ClientMasks, TheMaskIsStretchedBackOntoThePhoto) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    double cx, cy, radius;  // the disc in the 1024 frame
  } cases[] = {
      {"fractions", {"--point", "0.25,0.5"}, 256, 512, 100},
      {"pixels, and a background click", {"--point", "600,100", "--background", "0.9,0.9"}, 600.5 / 800 * 1024,
       100.5 / 400 * 1024, 100},
      {"whole object", {"--point", "0.25,0.5", "--whole"}, 256, 512, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"masks"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--mask-out", mask_, photo_, out_});
    const ClientRun run = run_client(args, env());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("mask of "));
    auto mask = client::read_mask(mask_);
    ASSERT_TRUE(mask);
    ASSERT_EQ(mask->width, 800);
    ASSERT_EQ(mask->height, 400);
    // An ellipse on the photo: the frame's x is stretched by 800/1024, y by 400/1024.
    const double cx = c.cx * 800 / 1024, cy = c.cy * 400 / 1024;
    const double rx = c.radius * 800 / 1024, ry = c.radius * 400 / 1024;
    std::size_t wrong = 0, checked = 0;
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 800; ++x) {
        const double d = std::hypot((x + 0.5 - cx) / rx, (y + 0.5 - cy) / ry);
        if (std::abs(d - 1) < 0.05) continue;  // the edge itself
        ++checked;
        wrong += (mask->at(x, y) >= 128) != (d < 1);
      }
    EXPECT_EQ(wrong, 0u) << "of " << checked;
    auto drawn = client::read_image(out_);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->width, 800);
  }
}

// An output named .jpg is a JPEG file, as for every other command.
TEST_F(ClientMasks, OutputsAreWrittenInTheFormatTheirNamesAsk) {
  const std::string jpeg = (dir_ / "overlay.jpg").string(), mask = (dir_ / "mask.jpeg").string();
  const ClientRun run = run_client({"masks", "--point", "0.25,0.5", "--mask-out", mask, photo_, jpeg}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  for (const auto& path : {jpeg, mask}) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[3] = {};
    in.read(reinterpret_cast<char*>(head), 3);
    EXPECT_EQ(std::vector<int>(head, head + 3), (std::vector<int>{0xFF, 0xD8, 0xFF})) << path;
  }
}

// A package in place whose digest matched but whose graph is no model: the
// helper's reply stays as it is, and the cause under it names the package
// and the way on.
TEST_F(ClientMasks, APackageThatIsNotTheModelIsNamedWithTheWayOn) {
  seed_models(dir_ / "models", dir_ / "manifest.json", {},
              {fixture("packages/not-a-model/mask-object-sam21-small.dtmodel")});
  const ClientRun run = run_client({"masks", "--point", "0.5,0.5", photo_, out_}, env());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, testing::StartsWith("lumaret masks: encoding the picture: loading SAM encoder on cpu\n"));
  EXPECT_THAT(run.err, HasSubstr("cause: " + (dir_ / "models" / "mask-object-sam21-small.dtmodel").string() +
                                 " is not a model this helper can run ("));
  EXPECT_THAT(run.err, HasSubstr("delete it and install it again"));
}

TEST_F(ClientMasks, AMissingPackageIsOneLine) {
  std::filesystem::remove(dir_ / "models" / "mask-object-sam21-small.dtmodel");
  const ClientRun run = run_client({"masks", "--point", "0.5,0.5", photo_, out_}, env());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, testing::StartsWith("lumaret masks: encoding the picture: "));
  // The error's line, then the cause the helper logged (the address), and
  // as the address refused, what to do without a network.
  EXPECT_THAT(run.err, testing::HasSubstr("\n  cause: download of https://127.0.0.1:9/mask-object-sam21-small.dtmodel "
                                          "failed: "));
  EXPECT_THAT(run.err, testing::HasSubstr("\n  no network: "));
  EXPECT_FALSE(std::filesystem::exists(out_));
}

// On a real photo with the segmenter on real SAM 2.1 weights
// (tests/support/real_sam.h): the mask written is transformers' mask of the
// same click brought back onto the 600 × 400 photo, and it is drawn over it.
TEST(RealModels, MasksCommandDrawsTheRealMaskOverAPhoto) {
  const auto sam = exported_sam();
  LUMARET_REAL_MODEL_OR_SKIP(sam);
  const std::string photo = LUMARET_SOURCE_DIR "/tests/data/photos/skimage_coffee.png";
  const SamCase cup[] = {{"cup", {{290, 150, 1}}}};
  const auto reference = sam_reference(photo, cup);
  ASSERT_TRUE(reference.error.empty()) << reference.error;
  ASSERT_EQ(reference.width, 600u);

  TempDir dir;
  const std::string mask_out = (dir / "mask.png").string(), drawn_out = (dir / "drawn.png").string();
  const ClientRun run = run_client({"masks", "--point", "290,150", "--mask-out", mask_out, photo, drawn_out}, sam.env);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("from 1 point, drawn in"));
  const auto mask = client::read_mask(mask_out);
  const auto drawn = client::read_image(drawn_out);
  ASSERT_TRUE(mask && drawn);
  ASSERT_EQ(mask->width, 600);
  ASSERT_EQ(mask->height, 400);
  ASSERT_EQ(drawn->pixels.size(), reference.rgb.size());

  // The reference's square mask, sampled at each pixel's centre.
  std::vector<std::uint8_t> theirs(600 * 400);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x)
      theirs[y * 600 + x] = reference.answers[0].best_mask[((y * 2 + 1) * 1024 / 800) * 1024 + (x * 2 + 1) * 1024 / 1200];
  const double agreement = iou_of(mask->pixels, theirs);
  std::printf("masks command on skimage_coffee.png cup: IoU with transformers %.4f\n", agreement);
  EXPECT_GE(agreement, 0.95);

  // Inside, the photo tinted with the overlay's blue by as much as the mask
  // is sure (half at the most); outside, untouched but for the click's
  // marker. The mask's border is drawn solid.
  const int blue[3] = {30, 144, 255};
  std::size_t inside = 0, tinted = 0, outside = 0, kept = 0;
  for (int y = 1; y < 399; ++y)
    for (int x = 1; x < 599; ++x) {
      if (std::hypot(x - 290, y - 150) < 12) continue;
      const std::size_t i = static_cast<std::size_t>(y) * 600 + x;
      const auto* ours = &drawn->pixels[i * 3];
      const auto* was = &reference.rgb[i * 3];
      const auto& m = mask->pixels;
      if (m[i] >= 128 && m[i - 1] >= 128 && m[i + 1] >= 128 && m[i - 600] >= 128 && m[i + 600] >= 128) {
        ++inside;
        bool right = true;
        for (int c = 0; c < 3; ++c) right = right && std::abs(ours[c] - (was[c] + (blue[c] - was[c]) * m[i] / 510.0)) <= 1;
        tinted += right;
      } else if (m[i] == 0) {
        ++outside;
        kept += std::equal(ours, ours + 3, was);
      }
    }
  // All of it but its border and the marker.
  const auto area = static_cast<std::size_t>(std::count(theirs.begin(), theirs.end(), 1));
  EXPECT_GT(inside, area * 8 / 10) << "of the " << area << " pixels of the reference's mask";
  EXPECT_EQ(tinted, inside);
  EXPECT_EQ(kept, outside);
}

}  // namespace
}  // namespace lumaret::test
