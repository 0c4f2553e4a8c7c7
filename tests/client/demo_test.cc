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
  EXPECT_THAT(out, HasSubstr("- the AI helper answered its catalogue"));
  EXPECT_THAT(out, HasSubstr("faces            1 MiB  yes        no"));
  EXPECT_THAT(out, HasSubstr("- the AI helper found the faces in a photo with the real face detector"));
  EXPECT_THAT(out, HasSubstr("1 face in tests/data/faces/skimage_astronaut.png"));
  // Paths inside the repository are shown relative to it, commands' own
  // output included.
  EXPECT_THAT(out, testing::Not(HasSubstr(LUMARET_SOURCE_DIR)));
  EXPECT_THAT(out, HasSubstr("$ build/bin/lumaret faces tests/data/faces/skimage_astronaut.png"));

  auto preview = client::read_image((dir / "demo/raw-preview.png").string());
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ(std::max(preview->width, preview->height), 1600);
  EXPECT_GT(spread(*preview), 10);

  // The astronaut with her face boxed: the photo, plus the box's green.
  auto faces = client::read_image((dir / "demo/faces.png").string());
  auto photo = client::read_image(sample("skimage_astronaut.png"));
  ASSERT_TRUE(faces && photo);
  ASSERT_EQ(faces->width, photo->width);
  EXPECT_GT(count_colour(*faces, {0, 255, 128}, 0), 500u);
  EXPECT_EQ(count_colour(*photo, {0, 255, 128}, 0), 0u);

  // The real mask only where the tests have exported the SAM 2.1 weights;
  // the demo itself never installs torch.
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const std::filesystem::path sam_export =
      std::filesystem::path(cache && *cache ? cache : std::string(std::getenv("HOME")) + "/.cache") /
      "lumaret-tests/sam21-export/mask-object-sam21-small.dtmodel";
  if (!std::filesystem::exists(sam_export)) {
    EXPECT_THAT(out, HasSubstr("skipped the real mask: no SAM 2.1 package is exported here; "
                               "LUMARET_REAL_MODELS=1 scripts/test exports one"));
    return;
  }
  EXPECT_THAT(out, HasSubstr("- the AI helper selected the helmet in a photo with the SAM 2.1 weights"));
  auto mask = client::read_mask((dir / "demo/helmet-mask.png").string());
  auto masks = client::read_image((dir / "demo/masks.png").string());
  ASSERT_TRUE(mask && masks);
  // The helmet, low on the right, and nothing of the face above it.
  EXPECT_GE(mask->at(390, 440), 128);
  EXPECT_LT(mask->at(222, 120), 128);
  EXPECT_GT(count_colour(*masks, {30, 144, 255}, 0), 300u) << "the mask's border";
}

}  // namespace
}  // namespace lumaret::test
