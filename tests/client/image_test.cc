// Pictures in and out: JPEGs stored sideways with an EXIF orientation come
// back upright, and the output format follows the file name.
#include <cstdio>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lumaret-client/pictures/image.h"
#include "tests/client/client_support.h"
#include "tests/client/exif_support.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;

constexpr int kBlock = 16;
// Three blocks across, two down: no turn or mirror maps it onto itself.
constexpr client::Rgb kBlocks[2][3] = {{{230, 30, 30}, {30, 230, 30}, {30, 30, 230}},
                                       {{230, 230, 30}, {30, 230, 230}, {250, 250, 250}}};

client::Image upright_scene() {
  client::Image image(3 * kBlock, 2 * kBlock);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const client::Rgb c = kBlocks[y / kBlock][x / kBlock];
      std::uint8_t* p = image.at(x, y);
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
  return image;
}

// Every block's centre has its colour (within JPEG's losses).
void expect_scene(const client::Image& image) {
  ASSERT_EQ(image.width, 3 * kBlock);
  ASSERT_EQ(image.height, 2 * kBlock);
  for (int by = 0; by < 2; ++by)
    for (int bx = 0; bx < 3; ++bx) {
      const std::uint8_t* p = image.at(bx * kBlock + kBlock / 2, by * kBlock + kBlock / 2);
      const client::Rgb want = kBlocks[by][bx];
      EXPECT_NEAR(p[0], want.r, 24) << "block " << bx << "," << by;
      EXPECT_NEAR(p[1], want.g, 24) << "block " << bx << "," << by;
      EXPECT_NEAR(p[2], want.b, 24) << "block " << bx << "," << by;
    }
}

// The orientation the decoder found in the file.
std::uint16_t stored_orientation(const std::filesystem::path& path) {
  auto file = client::open_picture(path.string());
  if (!file) return 0;
  auto pixels = client::decode_picture(file->bytes, file->format);
  return pixels ? pixels->orientation : 0;
}

TEST(ClientImage, JpegWithAnOrientationIsReadUpright) {
  TempDir dir;
  const client::Image scene = upright_scene();
  for (int orientation = 1; orientation <= 8; ++orientation)
    for (bool big_endian : {false, true}) {
      SCOPED_TRACE(fmt::format("orientation {}, {}", orientation, big_endian ? "big-endian" : "little-endian"));
      const auto path = dir / fmt::format("o{}{}.jpg", orientation, big_endian ? "m" : "i");
      write_jpeg(stored_as(scene, orientation), path, exif_segment(orientation, big_endian));
      EXPECT_EQ(stored_orientation(path), orientation);
      auto image = client::read_image(path.string());
      ASSERT_TRUE(image) << image.error().message();
      expect_scene(*image);
      // Masks from such a file line up with the picture.
      auto mask = client::read_mask(path.string());
      ASSERT_TRUE(mask) << mask.error().message();
      EXPECT_EQ(mask->width, image->width);
      EXPECT_GT(mask->at(5 * kBlock / 2, 3 * kBlock / 2), mask->at(kBlock / 2, kBlock / 2));  // white vs red
    }
}

TEST(ClientImage, PicturesWithoutAnOrientationStayAsStored) {
  TempDir dir;
  const client::Image scene = upright_scene();
  write_jpeg(scene, dir / "plain.jpg", "");
  // A tag out of range is no orientation.
  write_jpeg(scene, dir / "odd.jpg", exif_segment(9, false));
  ASSERT_TRUE(client::write_png(scene, (dir / "plain.png").string()));
  for (const char* name : {"plain.jpg", "odd.jpg", "plain.png"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(stored_orientation(dir / name), 1);
    auto image = client::read_image((dir / name).string());
    ASSERT_TRUE(image) << image.error().message();
    expect_scene(*image);
  }
}

TEST(ClientImage, OutputFormatFollowsTheFileName) {
  TempDir dir;
  const client::Image scene = upright_scene();
  struct Case {
    const char* name;
    std::string signature;  // the file's first bytes; empty = refused
  } cases[] = {
      {"a.png", "\x89PNG"},       {"b.PNG", "\x89PNG"},      {"c.jpg", "\xff\xd8\xff"},
      {"d.jpeg", "\xff\xd8\xff"}, {"e.JPG", "\xff\xd8\xff"}, {"f.tif", ""},
      {"g", ""},                  {"h.png.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.name).string();
    for (bool gray : {false, true}) {
      std::filesystem::remove(path);
      const auto written =
          gray ? client::write_image(client::Gray(8, 4, 200), path) : client::write_image(scene, path);
      if (c.signature.empty()) {
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message(), path + ": an output file name must end in .png, .jpg or .jpeg");
        EXPECT_FALSE(std::filesystem::exists(path));
        continue;
      }
      ASSERT_TRUE(written) << written.error().message();
      std::ifstream in(path, std::ios::binary);
      std::string head(c.signature.size(), '\0');
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      EXPECT_EQ(head, c.signature);
      auto back = client::read_image(path);
      ASSERT_TRUE(back) << back.error().message();
      if (!gray) expect_scene(*back);
    }
  }
}

// The RAW helper decodes in the sensor's order; the preview follows the
// file's Orientation (6: turned a quarter clockwise).
TEST(ClientRawOrientation, PreviewIsTurnedByTheFilesOrientation) {
  TempDir dir;
  const std::string geometry = fixture("raw/geometry.dng").string();
  const std::string out = (dir / "geometry.png").string();
  const ClientRun run = run_client({"raw", geometry, out});
  ASSERT_EQ(run.status, 0) << run.err;
  auto png = client::read_image(out);
  ASSERT_TRUE(png) << png.error().message();
  // Stored 96 × 64 with a bright top-left, dim top-right and mid bottom-left
  // quadrant: upright 64 × 96 with the bright quadrant at the top right.
  ASSERT_EQ(png->width, 64);
  ASSERT_EQ(png->height, 96);
  const auto level = [&](int x, int y) { return png->at(x, y)[1]; };
  EXPECT_GT(level(48, 12), level(16, 12));  // bright (top-left stored) vs mid (bottom-left stored)
  EXPECT_GT(level(16, 12), level(48, 70));  // mid vs dim (top-right stored)
}

}  // namespace
}  // namespace lumaret::test
