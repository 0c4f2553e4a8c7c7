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

}  // namespace
}  // namespace lumaret::test
