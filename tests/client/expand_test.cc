// "expand" with the generated expand models (installed through the client):
// the canvas the client builds and the step bar. (Ctrl-C of a diffusion run
// is tested with the slow remover, remove_test.cc.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lumaret-client/helpers/raw.h"
#include "tests/client/client_support.h"
#include "tests/client/exiftool.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;

class ClientExpand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unpacked packages: "install" compiles them without a download.
    std::filesystem::create_directories(dir_ / "models");
    std::filesystem::copy(fixture("generative/sdxl-inpaint-1024"), dir_ / "models/sdxl-inpaint-1024",
                          std::filesystem::copy_options::recursive);
    const ClientRun installed = run_client({"install", "expand"}, env());
    ASSERT_EQ(installed.status, 0) << installed.err;
    client::Image photo(400, 200);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 400; ++x) photo.at(x, y)[0] = static_cast<std::uint8_t>(x / 2), photo.at(x, y)[2] = 200;
    ASSERT_TRUE(client::write_png(photo, photo_));
  }
  std::map<std::string, std::string> env() const {
    return {{"LUMARET_MODELS", (dir_ / "models").string()}, {"LUMARET_MODEL_MANIFEST", ""},
            {"TMPDIR", dir_.path().string()}};
  }
  TempDir dir_;
  std::string photo_ = (dir_ / "photo.png").string();
  std::string out_ = (dir_ / "out.png").string();
};

TEST_F(ClientExpand, ThePhotoSitsInTheMiddleOfTheGeneratedCanvas) {
  const ClientRun run = run_client({"expand", "--seed", "5", "--margin", "0.25", photo_, out_}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  // 1024 / 1.5 = 683 for the longer side: 683 × 341 in the middle.
  EXPECT_THAT(run.out, HasSubstr("(683×341 on the canvas at (170, 341))"));
  // Standard error is no terminal here: no bar is drawn into it.
  EXPECT_THAT(run.err, testing::Not(HasSubstr("expanding")));
  auto canvas = client::read_image(out_);
  auto photo = client::read_image(photo_);
  ASSERT_TRUE(canvas && photo);
  ASSERT_EQ(canvas->width, 1024);
  ASSERT_EQ(canvas->height, 1024);
  // Inside: the photo, scaled (blue 200 throughout, red rising to the right).
  EXPECT_EQ(canvas->at(170 + 5, 341 + 100)[2], 200);
  EXPECT_EQ(canvas->at(170 + 678, 341 + 100)[2], 200);
  EXPECT_LT(canvas->at(170 + 5, 341 + 100)[0], canvas->at(170 + 678, 341 + 100)[0]);
  // Outside: what the model made, the same for the same seed.
  const ClientRun again = run_client({"expand", "--seed", "5", "--margin", "0.25", photo_, (dir_ / "again.png").string()}, env());
  ASSERT_EQ(again.status, 0);
  auto second = client::read_image((dir_ / "again.png").string());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->pixels, canvas->pixels);

  const ClientRun removed = run_client({"uninstall", "expand"}, env());
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "expand is removed\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "models/sdxl-inpaint-1024"));
  const ClientRun gone = run_client({"expand", photo_, out_}, env());
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(std::count(gone.err.begin(), gone.err.end(), '\n'), 1) << gone.err;
}

TEST_F(ClientExpand, AMaskOfOneselfKeepsThePhotosSizeAndContext) {
  client::Gray mask(40, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 30; x < 40; ++x) mask.at(x, y) = 255;
  const std::string mask_path = (dir_ / "mask.png").string();
  ASSERT_TRUE(client::write_png(mask, mask_path));
  const ClientRun run = run_client({"expand", "--mask", mask_path, photo_, out_}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  auto result = client::read_image(out_);
  auto photo = client::read_image(photo_);
  ASSERT_TRUE(result && photo);
  ASSERT_EQ(result->width, 400);
  ASSERT_EQ(result->height, 200);
  // The left three quarters are context: the photo's own pixels.
  std::size_t changed = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) changed += !std::equal(result->at(x, y), result->at(x, y) + 3, photo->at(x, y));
  EXPECT_EQ(changed, 0u);

  // A 16-bit photo with a profile stays so, and its context keeps every bit.
  const std::string deep = fixture("pictures/p3-deep.png").string();
  const std::string deep_out = (dir_ / "deep-out.png").string();
  const ClientRun on_deep = run_client({"expand", "--mask", mask_path, deep, deep_out}, env());
  ASSERT_EQ(on_deep.status, 0) << on_deep.err;
  const auto facts = exiftool_facts(deep_out);
  EXPECT_EQ(facts.value("BitDepth", 0), 16);
  EXPECT_EQ(facts.value("ProfileDescription", ""), "Display P3");
  EXPECT_EQ(facts.value("Make", ""), "Lumaret Test Camera Co.");
  auto before = client::read_photo(deep);
  auto after = client::read_photo(deep_out);
  ASSERT_TRUE(before && after);
  ASSERT_TRUE(after->has_deep());
  ASSERT_EQ(after->deep.width, 600);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 440; ++x)  // the mask's left three quarters, at 600 wide
      for (int k = 0; k < 3; ++k) {
        const std::size_t i = (static_cast<std::size_t>(y) * 600 + x) * 3 + k;
        ASSERT_EQ(after->deep.samples[i], before->deep.samples[i]) << x << "," << y;
      }
}

}  // namespace
}  // namespace lumaret::test
