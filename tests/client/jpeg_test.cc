// Large JPEGs decoded at a fraction of their size for the face detector.
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "lumaret-client/pictures/jpeg.h"
#include "tests/client/client_support.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

// A picture of four flat quarters, so that any scale keeps their colours.
client::Image quarters(int w, int h) {
  client::Image image(w, h);
  const client::Rgb colours[4]{{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {220, 220, 60}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const client::Rgb c = colours[(y >= h / 2) * 2 + (x >= w / 2)];
      std::uint8_t* p = image.at(x, y);
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
  return image;
}

std::string write_jpeg(const std::filesystem::path& path, const client::Image& image) {
  EXPECT_TRUE(stbi_write_jpg(path.c_str(), image.width, image.height, 3, image.pixels.data(), 95));
  return path.string();
}

TEST(ReducedJpeg, TheSmallestScaleThatKeepsTheDetectorsSide) {
  TempDir dir;
  struct Case {
    const char* name;
    int width, height;
    int reduced_width, reduced_height;  // 0: read whole by the general reader
    double factor;
  };
  const Case cases[]{
      {"phone size, landscape", 4032, 3024, 1008, 756, 4},
      {"portrait, 3/8", 1200, 1800, 450, 675, 8.0 / 3},
      {"just over twice the side", 1290, 700, 645, 350, 2},
      {"twice the side: whole", 1280, 960, 0, 0, 0},
      {"small: whole", 500, 375, 0, 0, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const auto path = write_jpeg(dir / "photo.jpg", quarters(row.width, row.height));
    auto reduced = client::read_jpeg_reduced(path, 640);
    ASSERT_TRUE(reduced) << reduced.error().message();
    if (row.reduced_width == 0) {
      EXPECT_FALSE(reduced->has_value());
      continue;
    }
    ASSERT_TRUE(reduced->has_value());
    const client::ReducedPhoto& photo = **reduced;
    EXPECT_EQ(photo.full_width, row.width);
    EXPECT_EQ(photo.full_height, row.height);
    EXPECT_EQ(photo.image.width, row.reduced_width);
    EXPECT_EQ(photo.image.height, row.reduced_height);
    EXPECT_DOUBLE_EQ(photo.factor, row.factor);
    // Each quarter keeps its colour, where it was.
    const std::uint8_t* top_right = photo.image.at(photo.image.width * 3 / 4, photo.image.height / 4);
    EXPECT_NEAR(top_right[1], 200, 6);
    EXPECT_NEAR(top_right[0], 40, 6);
    const std::uint8_t* bottom_left = photo.image.at(photo.image.width / 4, photo.image.height * 3 / 4);
    EXPECT_NEAR(bottom_left[2], 200, 6);
  }
}

// Puts an EXIF segment holding only `orientation` right after the JPEG's start.
void set_orientation(const std::string& path, std::uint8_t orientation) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "Exif", a big-endian TIFF header, IFD0 with one SHORT entry 0x0112, no next IFD.
  const std::string tiff("MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19);
  const std::string payload = std::string("Exif\0\0", 6) + tiff + std::string(1, char(orientation)) + std::string(6, '\0');
  const std::size_t length = payload.size() + 2;
  const std::string segment = std::string("\xFF\xE1") + char(length >> 8) + char(length & 0xFF) + payload;
  std::ofstream(path, std::ios::binary) << bytes.substr(0, 2) + segment + bytes.substr(2);
}

TEST(ReducedJpeg, APhotoStoredTurnedIsLeftToTheReaderThatTurnsIt) {
  TempDir dir;
  const auto path = write_jpeg(dir / "upright.jpg", quarters(4032, 3024));
  set_orientation(path, 1);
  auto upright = client::read_jpeg_reduced(path, 640);
  ASSERT_TRUE(upright && upright->has_value());
  EXPECT_EQ((*upright)->image.width, 1008);
  const auto sideways = write_jpeg(dir / "sideways.jpg", quarters(4032, 3024));
  set_orientation(sideways, 6);
  auto turned = client::read_jpeg_reduced(sideways, 640);
  ASSERT_TRUE(turned);
  EXPECT_FALSE(turned->has_value());
}

TEST(ReducedJpeg, OtherFilesAreLeftToTheGeneralReaderAndBrokenOnesSayWhy) {
  TempDir dir;
  EXPECT_EQ(client::read_jpeg_reduced(sample("skimage_astronaut.png"), 640).value(), std::nullopt);
  EXPECT_EQ(client::read_jpeg_reduced((dir / "missing.jpg").string(), 640).value(), std::nullopt);
  // A JPEG start, then nothing the library can read as a header.
  const auto broken = dir / "broken.jpg";
  std::ofstream(broken, std::ios::binary) << "\xFF\xD8\xFF\xE0" << std::string(64, '\x01');
  auto read = client::read_jpeg_reduced(broken.string(), 640);
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().one_line(), testing::StartsWith("reading " + broken.string() + ": "));
}

}  // namespace
}  // namespace lumaret::test
