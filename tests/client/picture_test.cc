// The client's one route for a picture: every format it reads gives the
// same upright scene, every broken or unsupported kind names its cause, and
// camera RAW files, TIFF inside or not, still reach the RAW helper.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lumaret-client/helpers/raw.h"
#include "lumaret-client/pictures/picture.h"
#include "lumaret-client/pictures/picture_format.h"
#include "tests/client/client_support.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// As tests/fixtures/make_pictures.py draws it: 16-pixel blocks, 3 × 2.
constexpr client::Rgb kBlocks[2][3] = {{{230, 30, 30}, {30, 230, 30}, {30, 30, 230}},
                                       {{230, 230, 30}, {30, 230, 230}, {250, 250, 250}}};

std::string picture(const std::string& name) { return fixture("pictures/" + name).string(); }

int luminance(client::Rgb c) { return (c.r * 299 + c.g * 587 + c.b * 114 + 500) / 1000; }

TEST(ClientPicture, EveryFormatReadGivesTheSameUprightScene) {
  struct Case {
    const char* name;
    bool grey;
    int tolerance;  // lossy formats and small palettes
  } cases[] = {
      {"scene.jpg", false, 24},   {"progressive.jpg", false, 24}, {"cmyk.jpg", false, 24},
      {"turned.jpg", false, 24},
      {"scene.png", false, 0},    {"interlaced.png", false, 0},   {"palette.png", false, 8},
      {"rgba.png", false, 0},     {"turned.png", false, 0},       {"scene.gif", false, 8},
      {"scene.bmp", false, 0},    {"scene.ppm", false, 0},        {"scene.tga", false, 0},
      {"grey.pgm", true, 1},      {"grey16.png", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = client::read_picture(picture(c.name));
    ASSERT_TRUE(image) << image.error().one_line();
    ASSERT_EQ(image->width, 48);
    ASSERT_EQ(image->height, 32);
    for (int by = 0; by < 2; ++by)
      for (int bx = 0; bx < 3; ++bx) {
        const std::uint8_t* p = image->at(bx * 16 + 8, by * 16 + 8);
        const client::Rgb want = kBlocks[by][bx];
        const int r = c.grey ? luminance(want) : want.r, g = c.grey ? luminance(want) : want.g,
                  b = c.grey ? luminance(want) : want.b;
        EXPECT_NEAR(p[0], r, c.tolerance) << "block " << bx << "," << by;
        EXPECT_NEAR(p[1], g, c.tolerance) << "block " << bx << "," << by;
        EXPECT_NEAR(p[2], b, c.tolerance) << "block " << bx << "," << by;
      }
  }
}

TEST(ClientPicture, MasksTakeAlphaWhenThereIsAnyAndTurnUpright) {
  auto alpha = client::read_mask(picture("alpha-mask.png"));
  ASSERT_TRUE(alpha) << alpha.error().message();
  EXPECT_EQ(alpha->at(10, 25), 255);  // the left half is opaque, whatever its colour
  EXPECT_EQ(alpha->at(40, 5), 0);
  // Opaque RGBA has no mask in its alpha: luminance, as for RGB.
  auto opaque = client::read_mask(picture("rgba.png"));
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->at(40, 25), luminance(kBlocks[1][2]));
  auto turned = client::read_mask(picture("turned.png"));
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->width, 48);
  EXPECT_EQ(turned->at(40, 25), luminance(kBlocks[1][2]));
}

// Through the built client, as a user meets them: one line naming the
// cause, status 1, nothing written.
TEST(ClientPicture, BrokenAndUnsupportedFilesSayWhy) {
  TempDir dir;
  const std::string out = (dir / "out.png").string();
  const std::string others = "(the client reads JPEG, PNG, GIF, BMP, binary PGM/PPM and TGA, and camera RAW files)";
  struct Case {
    const char* name;
    std::string message;  // after "lumaret faces: reading PATH: "
  } cases[] = {
      {"truncated.jpg", "truncated JPEG: the file ends before the picture does"},
      {"truncated.png", "truncated PNG: the file ends before the picture does"},
      {"claims-more.png", "truncated PNG: the file ends before the picture does"},
      {"claims-more.tga", "truncated TGA: the file ends before the picture does"},
      {"empty.png", "the file is empty"},
      {"plain.tif", "TIFF pictures are not supported " + others},
      {"plain.nef", "TIFF pictures are not supported " + others},
      {"photo.webp", "WebP pictures are not supported " + others},
      {"photo.heic", "HEIF pictures are not supported " + others},
      {"huge.png", "the PNG is 100000×100000 pixels, above the client's limit of 200 megapixels"},
      {"huge.jpg", "the JPEG is 65000×65000 pixels, above the client's limit of 200 megapixels"},
      {"huge.gif", "the GIF is 65535×65535 pixels, above the client's limit of 200 megapixels"},
      {"corrupt.png", "broken PNG: IDAT: invalid window size (libpng)"},
      {"random.bin",
       "neither a picture format the client reads (JPEG, PNG, GIF, BMP, binary PGM/PPM and TGA) nor a camera RAW file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = picture(c.name);
    const ClientRun run = run_client({"faces", path, out});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "lumaret faces: reading " + path + ": " + c.message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// Most camera RAW files are TIFF inside: their signature alone must not
// make them a TIFF the client refuses, whatever their name.
TEST(ClientPicture, RawFilesBuiltOnTiffReachTheRawHelperUnderAnyName) {
  TempDir dir;
  const std::string dng = sample("canon_eos-550d_magiclantern.dng");
  for (const char* name : {"IMG_0001.DNG", "no-extension", "exported.tif"}) {
    SCOPED_TRACE(name);
    const auto copy = dir / name;
    std::filesystem::copy_file(dng, copy);
    auto image = client::read_picture(copy.string());
    ASSERT_TRUE(image) << image.error().one_line();
    EXPECT_EQ(image->width, 1734);
    EXPECT_EQ(image->height, 1156);
  }
  // The orientation a RAW file stores still turns its preview (6: a quarter clockwise).
  auto turned = client::read_picture(fixture("raw/geometry.dng").string());
  ASSERT_TRUE(turned) << turned.error().one_line();
  EXPECT_EQ(turned->width, 64);
  EXPECT_EQ(turned->height, 96);
}

TEST(ClientPicture, SniffingTellsFormatsByTheirFirstBytes) {
  using F = client::PictureFormat;
  struct Case {
    const char* name;
    std::string head;
    const char* path;
    F format;
  } cases[] = {
      {"JPEG", "\xFF\xD8\xFF\xE0", "a.bin", F::Jpeg},
      {"PNG under another name", "\x89PNG\r\n\x1A\n", "a.jpg", F::Png},
      {"GIF", "GIF89a", "a", F::Gif},
      {"binary PPM", "P6\n48 32\n255\n", "a", F::Pnm},
      {"text PPM", "P3\n48 32\n255\n", "a.ppm", F::PnmOther},
      {"TIFF, little-endian", std::string("II*\0", 4), "a.tif", F::RawCandidate},
      {"TIFF, big-endian, a NEF", std::string("MM\0*", 4), "a.nef", F::RawCandidate},
      {"WebP", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "a.webp", F::WebP},
      {"HEIF", std::string("\0\0\0\x18" "ftypheic", 12), "a.heic", F::Heif},
      {"AVIF", std::string("\0\0\0\x1C" "ftypavif", 12), "a.avif", F::Avif},
      {"Canon CR3 is RAW, not HEIF", std::string("\0\0\0\x18" "ftypcrx ", 12), "a.cr3", F::RawCandidate},
      {"Canon CRW", std::string("II\x1A\0\0\0HEAPCCDR", 14), "a.crw", F::RawCandidate},
      {"TGA by its name", std::string("\0\0\x02\0", 4), "a.TGA", F::Tga},
      {"no signature", "nothing", "a.txt", F::RawCandidate},
      {"empty", "", "a.png", F::Empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.head.data());
    EXPECT_EQ(client::sniff({bytes, c.head.size()}, c.path), c.format);
  }
}

}  // namespace
}  // namespace lumaret::test
