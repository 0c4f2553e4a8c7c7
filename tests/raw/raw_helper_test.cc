// lumaret-raw-helper over pipes, as the editor drives it, on real camera RAW
// files (tests/data/raw) and on small synthetic DNGs with a known scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

#include <sys/stat.h>

#include "tests/support/pipe_driver.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

const std::string dng = LUMARET_SOURCE_DIR "/tests/data/raw/canon_eos-550d_magiclantern.dng";
const std::string geometry = LUMARET_FIXTURES_DIR "/raw/geometry.dng";
const std::string tungsten = LUMARET_FIXTURES_DIR "/raw/tungsten.dng";
const std::string no_white = LUMARET_FIXTURES_DIR "/raw/no_white.dng";

PipeDriver helper() { return PipeDriver(program_path("lumaret-raw-helper"), {{"LUMARET_APPLE_EDR", ""}}); }

struct Block {
  std::uint32_t width = 0, height = 0, full_width = 0, full_height = 0, x = 0, y = 0;
  std::vector<float> pixels;

  float at(std::uint32_t col, std::uint32_t row, int c) const { return pixels[(std::size_t{row} * width + col) * 3 + c]; }
  // Mean of channel c over columns [c0, c1) and rows [r0, r1).
  double mean(std::uint32_t c0, std::uint32_t r0, std::uint32_t c1, std::uint32_t r1, int c) const {
    double sum = 0;
    for (auto r = r0; r < r1; ++r)
      for (auto col = c0; col < c1; ++col) sum += at(col, r, c);
    return sum / ((c1 - c0) * (r1 - r0));
  }
};

// Sends one decode request; the reply line must be "ok …" and its block follows.
Block decode(PipeDriver& p, const std::string& spec, const std::string& path) {
  p.send(spec + "\t" + path);
  const auto line = p.read_line();
  if (!line || !line->starts_with("ok ")) {
    ADD_FAILURE() << spec << ": " << line.value_or("(no reply)");
    return {};
  }
  std::istringstream words(line->substr(3));
  Block b;
  words >> b.width >> b.height;
  if (spec.starts_with("region")) words >> b.full_width >> b.full_height >> b.x >> b.y;
  else b.full_width = b.width, b.full_height = b.height;
  EXPECT_TRUE(words.eof() && !words.fail()) << *line;
  b.pixels = p.read_floats(std::size_t{b.width} * b.height * 3);
  EXPECT_EQ(b.pixels.size(), std::size_t{b.width} * b.height * 3) << "short float block";
  return b;
}

void expect_linear_light(const Block& b) {
  ASSERT_FALSE(b.pixels.empty());
  double sum = 0;
  for (float v : b.pixels) {
    ASSERT_TRUE(std::isfinite(v));
    ASSERT_GE(v, 0.0f);
    sum += v;
  }
  const double mean = sum / b.pixels.size();
  EXPECT_GT(mean, 0.01);
  EXPECT_LT(mean, 0.8);
}

TEST(RawHelper, SizedDecodesOfRealFiles) {
  struct Case {
    const char* name;
    const std::string& path;
    std::string spec;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {"DNG below the default limit keeps its size", dng, "2560", 1734, 1156},
      {"empty field is 2560", dng, "", 1734, 1156},
      {"DNG reduced", dng, "1000", 1000, 667},
      {"DNG reduced in draft mode", dng, "+800", 800, 533},
      {"DNG at half size", dng, "867", 867, 578},
      {"DNG at half size in draft mode", dng, "+867", 867, 578},
  };
  auto p = helper();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto b = decode(p, c.spec, c.path);
    EXPECT_EQ(b.width, c.width);
    EXPECT_EQ(b.height, c.height);
    expect_linear_light(b);
  }
  // Exactly the announced bytes came: the next reply starts where the block ended.
  p.send("kelvin\t" + dng);
  const auto line = p.read_line();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("ok ")) << *line;
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(p.stderr_text(), "");
}

TEST(RawHelper, UntouchedAndRegionsAgreeWithTheFullDecode) {
  auto p = helper();
  const auto full = decode(p, "4294967295", dng);
  const auto untouched = decode(p, "untouched", dng);
  EXPECT_EQ(untouched.width, 1734u);
  EXPECT_EQ(untouched.height, 1156u);
  expect_linear_light(untouched);

  const auto whole = decode(p, "region 0 0 1 1", dng);
  EXPECT_EQ(whole.full_width, 1734u);
  EXPECT_EQ(whole.full_height, 1156u);
  EXPECT_EQ(whole.x, 0u);
  EXPECT_EQ(whole.y, 0u);
  EXPECT_TRUE(whole.pixels == full.pixels);

  struct Case {
    std::string spec;
    std::uint32_t x, y, width, height;
  };
  const Case cases[] = {
      {"region 0.25 0.5 0.3 0.2", 433, 578, 521, 232},
      {"region 0.5 0.5 abc 0.5 0.5", 867, 578, 867, 578},
      {"region 0.9 0.9 0.5 0.5", 1560, 1040, 174, 116},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    const auto part = decode(p, c.spec, dng);
    EXPECT_EQ(part.x, c.x);
    EXPECT_EQ(part.y, c.y);
    ASSERT_EQ(part.width, c.width);
    ASSERT_EQ(part.height, c.height);
    EXPECT_EQ(part.full_width, 1734u);
    std::size_t differing = 0;
    for (std::uint32_t r = 0; r < part.height; ++r)
      for (std::uint32_t col = 0; col < part.width; ++col)
        for (int ch = 0; ch < 3; ++ch) differing += part.at(col, r, ch) != full.at(part.x + col, part.y + r, ch);
    EXPECT_EQ(differing, 0u);
  }
  EXPECT_EQ(p.wait(), 0);
}

TEST(RawHelper, SyntheticSceneKeepsItsGeometryAndLevels) {
  auto p = helper();
  // The file asks for a quarter turn; the decode stays in sensor order.
  const auto full = decode(p, "2560", geometry);
  ASSERT_EQ(full.width, 96u);
  ASSERT_EQ(full.height, 64u);
  struct Quadrant {
    const char* name;
    std::uint32_t c0, r0;
    double level;
  };
  // Interiors, away from the demosaicing at the edges between areas.
  for (const Quadrant q : {Quadrant{"top left", 6, 6, 3000}, Quadrant{"top right", 54, 6, 300},
                           Quadrant{"bottom left", 6, 38, 1200}}) {
    SCOPED_TRACE(q.name);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(full.mean(q.c0, q.r0, q.c0 + 36, q.r0 + 20, ch), q.level / 4095, 0.01);
  }

  // Regions measured from the top come back from the top.
  const auto top_left = decode(p, "region 0 0 0.5 0.5", geometry);
  EXPECT_EQ(top_left.width, 48u);
  EXPECT_EQ(top_left.height, 32u);
  EXPECT_NEAR(top_left.mean(6, 6, 42, 26, 1), 3000.0 / 4095, 0.01);
  const auto bottom_left = decode(p, "region 0 0.5 0.5 0.5", geometry);
  EXPECT_EQ(bottom_left.y, 32u);
  EXPECT_NEAR(bottom_left.mean(6, 6, 42, 26, 1), 1200.0 / 4095, 0.01);

  // Reductions average light: the two-column stripes blend into greys.
  for (const char* spec : {"48", "40", "30"}) {
    SCOPED_TRACE(spec);
    const auto small = decode(p, spec, geometry);
    ASSERT_EQ(small.width, static_cast<std::uint32_t>(std::atoi(spec)));
    EXPECT_NEAR(small.mean(0, 0, small.width, small.height, 1), full.mean(0, 0, 96, 64, 1), 0.02);
  }
  const auto reduced = decode(p, "40", geometry);
  ASSERT_EQ(reduced.height, 27u);
  std::size_t blended = 0, total = 0;
  for (std::uint32_t r = 16; r < 25; ++r)
    for (std::uint32_t col = 22; col < 38; ++col, ++total) {
      const float v = reduced.at(col, r, 1);
      blended += v > 0.2f && v < 0.6f;
    }
  EXPECT_GT(blended, total / 2);
  EXPECT_EQ(p.wait(), 0);
}

TEST(RawHelper, AsShotWhiteBalance) {
  struct Case {
    const std::string& path;
    double kelvin, kelvin_tolerance, tint, tint_tolerance;
  };
  const Case cases[] = {
      {tungsten, 2856, 5, 0, 0.5},        // CIE illuminant A
      {geometry, 6504, 10, 9.6, 1},      // D65 (Duv 0.0032)
      {dng, 5250, 750, 0, 50},            // a colour chart under daylight-balanced light
  };
  auto p = helper();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    p.send("kelvin\t" + c.path);
    const auto line = p.read_line();
    ASSERT_TRUE(line && line->starts_with("ok ")) << line.value_or("(none)");
    EXPECT_EQ(line->find('e'), std::string::npos) << *line;
    std::istringstream words(line->substr(3));
    double kelvin = 0, tint = 0;
    words >> kelvin >> tint;
    EXPECT_NEAR(kelvin, c.kelvin, c.kelvin_tolerance) << *line;
    EXPECT_NEAR(tint, c.tint, c.tint_tolerance) << *line;
  }
  p.send("kelvin\t" + no_white);
  EXPECT_EQ(p.read_line(), "err unsupported or unreadable RAW file " + no_white + ": Apple RAW: no as-shot white balance");
  EXPECT_EQ(p.wait(), 0);
}

// A white balance the file does not hold is not made up (the rule for
// multipliers is tested on its own in color_temperature_test.cc), while a
// DNG's stored neutral counts even when it is 1 1 1 (geometry.dng, a camera
// seeing sRGB under daylight).
TEST(RawHelper, NoAsShotWhiteIsInvented) {
  auto p = helper();
  p.send("kelvin\t" + no_white);
  EXPECT_EQ(p.read_line(), "err unsupported or unreadable RAW file " + no_white + ": Apple RAW: no as-shot white balance");
  p.send("kelvin\t" + dng);
  EXPECT_EQ(p.read_line(), "ok 5301.0317 33.062355");  // as before: a stored white stays
  p.send("kelvin\t" + geometry);
  const auto line = p.read_line();
  EXPECT_TRUE(line && line->starts_with("ok 650")) << line.value_or("(none)");
  EXPECT_EQ(p.wait(), 0);
}

TEST(RawHelper, BadRequestsAreAnsweredAndTheLoopGoesOn) {
  const std::string missing = "/nonexistent/dir/a b.raw";
  const std::string not_raw = LUMARET_SOURCE_DIR "/tests/data/raw/SOURCES.md";
  auto p = helper();
  p.send("2560\t" + missing);
  EXPECT_EQ(p.read_line(), "err unsupported or unreadable RAW file " + missing +
                               ": Apple RAW: not a RAW file Core Image can read");
  p.send("kelvin\t" + not_raw);
  EXPECT_EQ(p.read_line(),
            "err unsupported or unreadable RAW file " + not_raw + ": Apple RAW: not a RAW file Core Image can read");
  p.send("region 0.5 0.5\t" + missing);
  EXPECT_EQ(p.read_line(), "err unsupported or unreadable RAW file " + missing + ": Apple RAW: bad region");
  p.send("region 1 1 0.1 0.1\t" + dng);
  EXPECT_EQ(p.read_line(), "err unsupported or unreadable RAW file " + dng + ": Apple RAW: empty output");
  p.send("0\t" + dng);
  EXPECT_EQ(p.read_line(), "err unsupported or unreadable RAW file " + dng + ": Apple RAW: empty output");
  // A damaged file: the engine reads its header but not its pixels.
  TempDir dir;
  const auto cut = (dir / "cut.dng").string();
  std::filesystem::copy_file(dng, cut);
  std::filesystem::resize_file(cut, 2000000);
  p.send("2560\t" + cut);
  EXPECT_EQ(p.read_line(), "err unsupported or unreadable RAW file " + cut + ": Apple RAW: no output image");
  // No reply to a line without a TAB: the next line read answers the next request.
  p.send("2560 " + dng);
  p.send("");
  const auto b = decode(p, "100", dng);
  EXPECT_EQ(b.width, 100u);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(p.stderr_text(), "");
}

// A NUL once cut the path short (the file before it was decoded), and a FIFO
// blocked the helper for good: each names no RAW file, and the next request is answered.
TEST(RawHelper, PathsThatNameNoRegularFileAreRefusedWithoutWaiting) {
  TempDir dir;
  const auto fifo = (dir / "f.dng").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string with_nul = tungsten + std::string("\0.txt", 5);
  const std::string paths[] = {with_nul, fifo, dir.path().string(), "/dev/zero"};
  auto p = helper();
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    for (const std::string spec : {"kelvin", "2560"}) {
      p.send(spec + "\t" + path);
      EXPECT_EQ(p.read_line(),
                "err unsupported or unreadable RAW file " + path + ": Apple RAW: not a RAW file Core Image can read");
    }
  }
  p.send("kelvin\t" + tungsten);
  const auto line = p.read_line();
  EXPECT_TRUE(line && line->starts_with("ok 285")) << line.value_or("(none)");
  EXPECT_EQ(p.wait(), 0);
}

TEST(RawHelper, ExitStatuses) {
  {
    auto p = helper();
    p.send("kelvin\t" + tungsten);
    EXPECT_NE(p.read_line(), std::nullopt);
    p.send("kelvin\t/caf\xe9.raw");
    EXPECT_EQ(p.read_line(), std::nullopt);
    EXPECT_EQ(p.wait(), 1);
    EXPECT_TRUE(p.stderr_text().starts_with("Error: request line is not UTF-8")) << p.stderr_text();
  }
  {
    auto p = helper();
    p.write("kelvin\t" + tungsten);  // the last line may lack its line feed
    p.close_input();
    const auto line = p.read_line();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("ok 285")) << *line;
    EXPECT_EQ(p.wait(), 0);
  }
}

}  // namespace
}  // namespace lumaret::test
