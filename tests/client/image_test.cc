// Pictures in and out: JPEGs stored sideways with an EXIF orientation come
// back upright, and the output format follows the file name.
#include <cstdio>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "lumaret-client/image.h"
#include "tests/client/client_support.h"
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

// How a camera stores the upright scene under each orientation code, in the
// words of the EXIF standard: which side of the scene the stored rows start
// from (0th row) and which side the stored columns start from (0th column).
client::Image stored_as(const client::Image& scene, int orientation) {
  const int W = scene.width, H = scene.height;
  const bool swapped = orientation >= 5;
  client::Image stored(swapped ? H : W, swapped ? W : H);
  for (int sy = 0; sy < stored.height; ++sy)
    for (int sx = 0; sx < stored.width; ++sx) {
      int vx = sx, vy = sy;
      switch (orientation) {
        case 2: vx = W - 1 - sx; break;                     // top, right
        case 3: vx = W - 1 - sx, vy = H - 1 - sy; break;    // bottom, right
        case 4: vy = H - 1 - sy; break;                     // bottom, left
        case 5: vx = sy, vy = sx; break;                    // left, top
        case 6: vx = W - 1 - sy, vy = sx; break;            // right, top
        case 7: vx = W - 1 - sy, vy = H - 1 - sx; break;    // right, bottom
        case 8: vx = sy, vy = H - 1 - sx; break;            // left, bottom
      }
      std::copy_n(scene.at(vx, vy), 3, stored.at(sx, sy));
    }
  return stored;
}

// An APP1 segment holding only IFD0's Orientation, written by hand in either
// byte order.
std::string exif_segment(int orientation, bool big_endian) {
  std::string tiff = big_endian ? std::string("MM\0\x2a\0\0\0\x08", 8) : std::string("II\x2a\0\x08\0\0\0", 8);
  const auto u16 = [&](int v) {
    const char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v & 0xff);
    tiff += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  };
  const auto u32 = [&](int v) {
    if (big_endian) u16(v >> 16), u16(v & 0xffff);
    else u16(v & 0xffff), u16(v >> 16);
  };
  u16(1);                                          // one entry
  u16(0x0112), u16(3), u32(1), u16(orientation), u16(0);  // Orientation, SHORT, 1 value
  u32(0);                                          // no next IFD
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = body.size() + 2;
  return std::string("\xff\xe1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length & 0xff) + body;
}

void write_jpeg(const client::Image& image, const std::filesystem::path& path, const std::string& app1) {
  std::string bytes;
  stbi_write_jpg_to_func([](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size); },
                         &bytes, image.width, image.height, 3, image.pixels.data(), 95);
  ASSERT_GT(bytes.size(), 2u);
  bytes.insert(2, app1);  // right after the start-of-image marker
  std::ofstream(path, std::ios::binary) << bytes;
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

TEST(ClientImage, JpegWithAnOrientationIsReadUpright) {
  TempDir dir;
  const client::Image scene = upright_scene();
  for (int orientation = 1; orientation <= 8; ++orientation)
    for (bool big_endian : {false, true}) {
      SCOPED_TRACE(fmt::format("orientation {}, {}", orientation, big_endian ? "big-endian" : "little-endian"));
      const auto path = dir / fmt::format("o{}{}.jpg", orientation, big_endian ? "m" : "i");
      write_jpeg(stored_as(scene, orientation), path, exif_segment(orientation, big_endian));
      EXPECT_EQ(client::exif_orientation(path.string()), orientation);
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
    EXPECT_EQ(client::exif_orientation((dir / name).string()), 1);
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

class ClientPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(models_);
    std::filesystem::copy_file(sample("face_detection_yunet_2023mar.onnx"), models_ / "face_detection_yunet_2023mar.onnx");
  }
  std::map<std::string, std::string> env() const {
    return {{"LUMARET_MODELS", models_.string()}, {"LUMARET_MODEL_MANIFEST", ""}};
  }
  TempDir dir_;
  std::filesystem::path models_ = dir_ / "models";
};

// A phone picture stored sideways: the face is found where it stands in the
// upright picture, and the drawing is upright.
TEST_F(ClientPictures, SidewaysPhoneJpegIsTurnedBeforeTheDetector) {
  auto astronaut = client::read_image(sample("skimage_astronaut.png"));
  ASSERT_TRUE(astronaut);
  // A wide canvas, so that an unturned picture would come out tall.
  client::Image scene(700, 512, {90, 90, 90});
  for (int y = 0; y < astronaut->height; ++y) std::copy_n(astronaut->at(0, y), astronaut->width * 3, scene.at(0, y));
  ASSERT_TRUE(client::write_png(scene, (dir_ / "upright.png").string()));
  write_jpeg(stored_as(scene, 6), dir_ / "sideways.jpg", exif_segment(6, false));

  const ClientRun upright = run_client({"faces", (dir_ / "upright.png").string(), (dir_ / "a.png").string()}, env());
  const ClientRun sideways = run_client({"faces", (dir_ / "sideways.jpg").string(), (dir_ / "b.jpg").string()}, env());
  ASSERT_EQ(upright.status, 0) << upright.err;
  ASSERT_EQ(sideways.status, 0) << sideways.err;
  EXPECT_THAT(sideways.out, HasSubstr("1 face in"));
  EXPECT_THAT(sideways.out, HasSubstr("(700×512)"));
  int up_left = 0, up_top = 0, side_left = 0, side_top = 0;
  const auto row = [](const std::string& out, int& left, int& top) {
    const auto at = out.find("\n  1  ");
    ASSERT_NE(at, std::string::npos) << out;
    double score = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "\n  1 %lf %d %d", &score, &left, &top), 3) << out;
  };
  row(upright.out, up_left, up_top);
  row(sideways.out, side_left, side_top);
  EXPECT_NEAR(side_left, up_left, 6);
  EXPECT_NEAR(side_top, up_top, 6);
  // The drawing is a JPEG because its name says so, and upright.
  auto drawn = client::read_image((dir_ / "b.jpg").string());
  ASSERT_TRUE(drawn) << drawn.error().message();
  EXPECT_EQ(drawn->width, 700);
  EXPECT_EQ(drawn->height, 512);
  std::ifstream in(dir_ / "b.jpg", std::ios::binary);
  EXPECT_EQ(in.get(), 0xff);
  EXPECT_EQ(in.get(), 0xd8);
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
