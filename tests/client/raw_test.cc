// "raw" and "kelvin" against the real RAW helper on the sample camera file:
// the preview must be the helper's floats, in place, through the sRGB curve.
#include <cmath>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/client/client_support.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Decoded {
  std::vector<std::string> words;
  std::vector<float> floats;
};

// The helper's own answer, asked directly.
Decoded decode(const std::string& spec, const std::string& path) {
  PipeDriver helper(program_path("lumaret-raw-helper"));
  helper.send(spec + "\t" + path);
  Decoded decoded;
  const auto line = helper.read_line();
  std::istringstream words(line.value_or(""));
  for (std::string word; words >> word;) decoded.words.push_back(word);
  if (spec != "kelvin" && decoded.words.size() >= 3 && decoded.words[0] == "ok")
    decoded.floats = helper.read_floats(std::stoull(decoded.words[1]) * std::stoull(decoded.words[2]) * 3);
  return decoded;
}

std::uint8_t srgb(float v) {
  const double c = std::clamp(static_cast<double>(v), 0.0, 1.0);
  return static_cast<std::uint8_t>(std::lround((c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055) * 255));
}

TEST(ClientRaw, PreviewIsTheHelpersFloatsThroughTheSrgbCurve) {
  TempDir dir;
  const std::string raw = sample("canon_eos-550d_magiclantern.dng");
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string spec;
  } cases[] = {
      {"sized", {"--size", "640"}, "640"},
      {"region", {"--region", "0.5,0.25,0.25,0.5"}, "region 0.5 0.25 0.25 0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded expected = decode(c.spec, raw);
    ASSERT_EQ(expected.words[0], "ok");
    const std::string out = (dir / (std::string(c.name) + ".png")).string();
    std::vector<std::string> args{"raw"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {raw, out});
    const ClientRun run = run_client(args);
    ASSERT_EQ(run.status, 0) << run.err;
    auto png = client::read_image(out);
    ASSERT_TRUE(png) << png.error().message();
    ASSERT_EQ(png->width, std::stoi(expected.words[1]));
    ASSERT_EQ(png->height, std::stoi(expected.words[2]));
    // The curve is applied through a table of 4096 linear steps: within one level.
    std::size_t off = 0;
    double sum = 0, sum_sq = 0;
    for (std::size_t i = 0; i < png->pixels.size(); ++i) {
      off += std::abs(png->pixels[i] - srgb(expected.floats[i])) > 1;
      sum += png->pixels[i];
      sum_sq += png->pixels[i] * png->pixels[i];
    }
    EXPECT_EQ(off, 0u);
    const double n = static_cast<double>(png->pixels.size());
    EXPECT_GT(std::sqrt(sum_sq / n - (sum / n) * (sum / n)), 10) << "a flat picture";
    EXPECT_THAT(run.out, HasSubstr(expected.words[1] + "×" + expected.words[2]));
  }
}

TEST(ClientRaw, ExposureBrightensByStops) {
  TempDir dir;
  const std::string raw = sample("canon_eos-550d_magiclantern.dng");
  const Decoded expected = decode("300", raw);
  ASSERT_EQ(expected.words[0], "ok");
  const std::string out = (dir / "bright.png").string();
  const ClientRun run = run_client({"raw", "--size", "300", "--exposure", "1", raw, out});
  ASSERT_EQ(run.status, 0) << run.err;
  auto png = client::read_image(out);
  ASSERT_TRUE(png);
  std::size_t off = 0;
  for (std::size_t i = 0; i < png->pixels.size(); ++i) off += std::abs(png->pixels[i] - srgb(expected.floats[i] * 2)) > 1;
  EXPECT_EQ(off, 0u);
}

TEST(ClientRaw, KelvinPrintsTheHelpersNumbers) {
  const std::string raw = sample("canon_eos-550d_magiclantern.dng");
  const Decoded expected = decode("kelvin", raw);
  ASSERT_EQ(expected.words.size(), 3u);
  const ClientRun run = run_client({"kelvin", raw});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, raw + ": " + expected.words[1] + " K, tint " + expected.words[2] + "\n");

  const ClientRun png = run_client({"kelvin", sample("skimage_astronaut.png")});
  EXPECT_EQ(png.status, 1);
  EXPECT_EQ(png.err, "lumaret kelvin: " + sample("skimage_astronaut.png") + " is a PNG picture, not a camera RAW file\n");
}

// The RAW helper's refusals are its protocol's, worded for macOS; the client
// says in its own words what is wrong with the file, named as it was given.
TEST(ClientRaw, RefusalsAreInTheClientsWords) {
  const std::string no_white = fixture("raw/no_white.dng").string();
  const auto picture = [](const std::string& name) { return fixture("pictures/" + name).string(); };
  struct Case {
    const char* name;
    std::string path;
    std::string message;
  } cases[] = {
      {"no as-shot white balance", no_white, no_white + " stores no as-shot white balance"},
      {"a JPEG", picture("scene.jpg"), picture("scene.jpg") + " is a JPEG picture, not a camera RAW file"},
      {"an empty file", picture("empty.png"), "reading " + picture("empty.png") + ": the file is empty"},
      {"a plain TIFF", picture("plain.tif"),
       "reading " + picture("plain.tif") +
           ": TIFF pictures are not supported (the client reads JPEG, PNG, GIF, BMP, binary PGM/PPM and TGA, and "
           "camera RAW files)"},
      {"random bytes", picture("random.bin"),
       "reading " + picture("random.bin") +
           ": neither a picture format the client reads (JPEG, PNG, GIF, BMP, binary PGM/PPM and TGA) nor a camera "
           "RAW file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientRun run = run_client({"kelvin", c.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "lumaret kelvin: " + c.message + "\n");
  }
  // The same words in a batch line.
  const ClientRun batch = run_client({"kelvin", "--json", no_white});
  EXPECT_EQ(batch.status, 1);
  EXPECT_THAT(batch.out, HasSubstr("\"error\":\"" + no_white + " stores no as-shot white balance\""));
  EXPECT_THAT(batch.out + batch.err, Not(HasSubstr("Apple RAW")));
  // The file without a white balance still decodes.
  TempDir dir;
  const ClientRun decoded = run_client({"raw", no_white, (dir / "no_white.png").string()});
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "no_white.png"));
}

// The sample DNG with the entries of its first directory wiped (the count
// kept); and that directory's place.
struct Wiped {
  std::string bytes;
  std::size_t directory = 0;
};
Wiped wiped_dng() {
  Wiped wiped{read_file(sample("canon_eos-550d_magiclantern.dng"))};
  const std::string& dng = wiped.bytes;
  EXPECT_EQ(dng.substr(0, 4), std::string("II*\0", 4));
  const auto byte = [&](std::size_t at) { return static_cast<std::size_t>(static_cast<unsigned char>(dng[at])); };
  wiped.directory = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
  const std::size_t entries = byte(wiped.directory) | byte(wiped.directory + 1) << 8;
  EXPECT_GT(entries, 0u);
  std::fill_n(wiped.bytes.begin() + static_cast<std::ptrdiff_t>(wiped.directory + 2), 12 * entries, '\0');
  return wiped;
}

// Damaged copies of the real DNG, made here: cut short (after its first
// directory, or inside it), or with that directory's entries wiped. Each is a
// camera RAW file that cannot be read, not the plain TIFF its signature alone
// would make it, and LibRaw says why; in a batch line the same.
TEST(ClientRaw, ADamagedRawFileSaysItCannotBeReadAndWhy) {
  TempDir dir;
  const std::string dng = read_file(sample("canon_eos-550d_magiclantern.dng"));
  const auto [wiped, directory] = wiped_dng();
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"cut.dng", dng.substr(0, 100000), "LibRaw: Input/output error"},
      {"cut in its directory.dng", dng.substr(0, directory + 100), "LibRaw: Input/output error"},
      {"wiped.dng", wiped, "LibRaw: Unsupported file format or not RAW file"},
      {"wiped under another name.nef", wiped, "LibRaw: Unsupported file format or not RAW file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.name).string();
    write_file(path, c.bytes);
    const std::string told = path + " looks like a camera RAW file that cannot be read (" + c.reason + ")";
    const std::string out = (dir / "out.png").string();
    const ClientRun run = run_client({"raw", path, out});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "lumaret raw: " + told + "\n");
    EXPECT_FALSE(std::filesystem::exists(out));
    const ClientRun batch = run_client({"faces", "--json", path});
    EXPECT_EQ(batch.status, 1);
    EXPECT_THAT(batch.out, HasSubstr("\"error\":\"" + told + "\""));
    EXPECT_THAT(run.err + batch.out, Not(HasSubstr("TIFF")));
  }
}

// A mask must be a picture: a camera RAW file, sound or damaged, is told as
// one rather than as the plain TIFF it would pass for, and nothing is written.
TEST(ClientRaw, ARawFileAsAMaskIsRefusedAsNoPicture) {
  TempDir dir;
  const std::string photo = fixture("pictures/scene.jpg").string();
  const std::string dng = sample("canon_eos-550d_magiclantern.dng");
  const std::string wiped = (dir / "wiped.dng").string();
  write_file(wiped, wiped_dng().bytes);
  const std::string formats = "(JPEG, PNG, GIF, BMP, binary PGM/PPM and TGA)";
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {"remove", {"remove", photo, dng}, dng + " is a camera RAW file; a mask must be a picture " + formats},
      {"expand --mask", {"expand", "--mask", dng, photo}, dng + " is a camera RAW file; a mask must be a picture " + formats},
      {"damaged", {"remove", photo, wiped}, wiped + " looks like a camera RAW file; a mask must be a picture " + formats},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = (dir / "out.png").string();
    c.words.push_back(out);
    const ClientRun run = run_client(c.words);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "lumaret " + c.words[0] + ": " + c.message + "\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // A plain TIFF stays one.
  const ClientRun tiff = run_client({"remove", photo, fixture("pictures/plain.tif").string(), (dir / "out.png").string()});
  EXPECT_THAT(tiff.err, HasSubstr("TIFF pictures are not supported"));
}

}  // namespace
}  // namespace lumaret::test
