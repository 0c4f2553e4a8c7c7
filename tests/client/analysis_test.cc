// "depth" and "parts" on generated models whose answers follow from the
// picture: the maps must come back at the photo's size and orientation.
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/client/client_support.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;

// Red rises to the right, green downwards, blue stays 0.
client::Image ramp(int w, int h) {
  client::Image photo(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      photo.at(x, y)[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      photo.at(x, y)[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
    }
  return photo;
}

class ClientAnalysis : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(client::write_png(ramp(300, 200), photo_)); }
  std::map<std::string, std::string> env(const std::string& fixture_name, const std::string& model_name) {
    std::filesystem::create_directories(dir_ / "fixtures");
    const auto renamed = dir_ / "fixtures" / model_name;
    std::filesystem::copy_file(fixture(fixture_name), renamed, std::filesystem::copy_options::overwrite_existing);
    seed_models(dir_ / "models", dir_ / "manifest.json", {renamed});
    return {{"LUMARET_MODELS", (dir_ / "models").string()}, {"LUMARET_MODEL_MANIFEST", (dir_ / "manifest.json").string()}};
  }
  TempDir dir_;
  std::string photo_ = (dir_ / "ramp.png").string();
};

TEST_F(ClientAnalysis, DepthComesBackAtThePhotosSizeGreyOrColoured) {
  // The generated model's depth is R + G + B: darkest top left, brightest
  // bottom right.
  const auto models = env("depth_sum.onnx", "depth_anything_v2_small.onnx");
  const std::string grey = (dir_ / "depth.png").string();
  const ClientRun run = run_client({"depth", photo_, grey}, models);
  ASSERT_EQ(run.status, 0) << run.err;
  auto map = client::read_mask(grey);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->width, 300);
  ASSERT_EQ(map->height, 200);
  EXPECT_LT(map->at(5, 5), 15);
  EXPECT_GT(map->at(294, 194), 240);
  EXPECT_NEAR(map->at(150, 5), map->at(5, 100), 20);  // half the red ≈ half the green
  EXPECT_LT(map->at(100, 100), map->at(200, 100));

  const std::string coloured = (dir_ / "depth-colour.png").string();
  ASSERT_EQ(run_client({"depth", "--colour", photo_, coloured}, models).status, 0);
  auto picture = client::read_image(coloured);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 300);
  // The far end is dark blue, the near end nearly white.
  const std::uint8_t* far = picture->at(2, 2);
  const std::uint8_t* near = picture->at(297, 197);
  EXPECT_GT(far[2], far[0]);
  EXPECT_LT(far[0] + far[1] + far[2], 150);
  EXPECT_GT(near[0] + near[1] + near[2], 650);
}

TEST_F(ClientAnalysis, PartsWriteOneOverlayPerClassAndTheirShares) {
  // The generated model's scores per pixel: R, G, B, 0.5, R − 0.25, R + 0.25.
  // The winner is "others" (R + 0.25) where red is high, "face-skin" (0.5)
  // or "hair" (G) elsewhere; "background" (R) only ties with "others" in the
  // last column, where both saturate.
  const auto models = env("parts_probe.onnx", "selfie_multiclass_256x256.onnx");
  const std::string out = (dir_ / "parts.png").string();
  const ClientRun run = run_client({"parts", photo_, out}, models);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("  background    0.4%"));
  EXPECT_THAT(run.out, HasSubstr("  others       61.5%"));
  EXPECT_THAT(run.out, HasSubstr("  body-skin     0.0%"));
  for (const char* name : {"background", "hair", "body-skin", "face-skin", "clothes", "others"}) {
    SCOPED_TRACE(name);
    auto overlay = client::read_image((dir_ / fmt::format("parts-{}.png", name)).string());
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->width, 300);
    EXPECT_EQ(overlay->height, 200);
  }
  // "hair" scores G: its overlay tints the bottom, not the top.
  auto hair = client::read_image((dir_ / "parts-hair.png").string());
  auto photo = client::read_image(photo_);
  ASSERT_TRUE(hair && photo);
  EXPECT_EQ(std::memcmp(hair->at(150, 1), photo->at(150, 1), 3), 0);
  EXPECT_NE(std::memcmp(hair->at(150, 198), photo->at(150, 198), 3), 0);
  auto combined = client::read_image(out);
  ASSERT_TRUE(combined);
  EXPECT_EQ(combined->width, 300);
}

TEST_F(ClientAnalysis, AModelOfTheWrongShapeIsTheHelpersOneLine) {
  const auto models = env("depth_500.onnx", "depth_anything_v2_small.onnx");
  const ClientRun run = run_client({"depth", photo_, (dir_ / "d.png").string()}, models);
  EXPECT_EQ(run.status, 1);
  // The file is named, with the way on.
  EXPECT_THAT(run.err, testing::EndsWith("lumaret depth: " + (dir_ / "models/depth_anything_v2_small.onnx").string() +
                                         " is not a model this helper can run (depth model returned 250000 values); "
                                         "delete it and install it again\n"));
}

}  // namespace
}  // namespace lumaret::test
