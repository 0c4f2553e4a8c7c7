// The decoder's own steps against a recording engine: settings in order,
// scale and draft thresholds, geometry and the bottom-origin flip, the repack,
// and every error text.
#include "lumaret-core/apple_raw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "lumaret-core/raw_refusal.h"
#include "tests/raw/recording_engine.h"
#include "tests/support/temp_env.h"


namespace lumaret::test {
namespace {

using core::apple_raw::block_geometry;
using core::apple_raw::decode_with;
using core::apple_raw::neutral_with;
using core::apple_raw::RegionRequest;

core::Result<core::apple_raw::Region> decode(RecordingPlatform& engine, std::uint32_t max_long_side, bool untouched = false,
                                             std::optional<RegionRequest> region = std::nullopt,
                                             std::string_view path = "/pics/a.raw") {
  return decode_with(engine, engine, path, max_long_side, untouched, region);
}

TEST(AppleRaw, SettingsAreMadeInOrderAndDetailAmountsOnlyWhenUntouched) {
  ScopedEnv env;
  env.unset("LUMARET_APPLE_EDR");
  RecordingPlatform sized;
  ASSERT_TRUE(decode(sized, 2560));
  const std::vector<std::string> common = {
      "open /pics/a.raw",    "native_size",          "scale_factor 0.42666668", "draft_mode true",
      "gamut_mapping false", "boost 0",              "extended_range 2",        "lens_correction false",
      "orientation 1"};
  auto expected = common;
  expected.insert(expected.end(), {"output_image", "render extent 0 0 2560.0000619888306 1706.6667079925537 "
                                                   "bounds 0 0 2560 1707 row_bytes 40960"});
  EXPECT_EQ(sized.calls, expected);

  RecordingPlatform untouched({.native = {600, 400}});
  ASSERT_TRUE(decode(untouched, 4294967295u, true));
  expected = {"open /pics/a.raw",    "native_size", "scale_factor 1",   "draft_mode false",
              "gamut_mapping false", "boost 0",     "extended_range 2", "lens_correction false",
              "orientation 1",       "luminance_noise 0", "color_noise 0", "sharpness 0",
              "moire 0",             "output_image", "render extent 0 0 600 400 bounds 0 0 600 400 row_bytes 9600"};
  EXPECT_EQ(untouched.calls, expected);
}

TEST(AppleRaw, ScaleAndDraftModeFollowTheLongSide) {
  struct Case {
    const char* name;
    core::platform::Size native;
    std::uint32_t max_long_side;
    const char* scale;
    bool draft;
  };
  const Case cases[] = {
      {"2560 of 6000", {6000, 4000}, 2560, "0.42666668", true},
      {"3000 is exactly half", {6000, 4000}, 3000, "0.5", true},
      {"4000", {6000, 4000}, 4000, "0.6666667", false},
      {"8000 never enlarges", {6000, 4000}, 8000, "1", false},
      {"portrait uses the height", {4000, 6000}, 3000, "0.5", true},
      // Just above a half in double, exactly a half in single precision.
      {"threshold in single precision", {1999999999, 10}, 1000000000, "0.5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPlatform engine({.native = c.native,
                              .extent = [](float) { return core::platform::Rect{0, 0, 4, 2}; }});
    ASSERT_TRUE(decode(engine, c.max_long_side));
    EXPECT_EQ(engine.calls[2], fmt::format("scale_factor {}", c.scale));
    EXPECT_EQ(engine.calls[3], fmt::format("draft_mode {}", c.draft));
  }
}

TEST(AppleRaw, ExtendedRangeAmountComesFromTheEnvironment) {
  struct Case {
    const char* value;
    const char* expected;
  };
  const Case cases[] = {{nullptr, "2"}, {"0", "0"},  {"1.5", "1.5"}, {"+0.25", "0.25"}, {"-3", "-3"},
                        {"word", "2"},  {"", "2"},   {" 1", "2"},    {"1x", "2"},       {"\xff", "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ScopedEnv env;
    if (c.value) env.set("LUMARET_APPLE_EDR", c.value);
    else env.unset("LUMARET_APPLE_EDR");
    RecordingPlatform engine({.native = {60, 40}});
    ASSERT_TRUE(decode(engine, 2560));
    EXPECT_EQ(engine.calls[6], fmt::format("extended_range {}", c.expected));
  }
}

TEST(AppleRaw, ExtentIsRoundedHalfAwayFromZero) {
  RecordingPlatform engine({.native = {60, 40}, .extent = [](float) { return core::platform::Rect{0, 0, 100.5, 50.5}; }});
  auto region = decode(engine, 2560);
  ASSERT_TRUE(region);
  EXPECT_EQ(region->full_width, 101u);
  EXPECT_EQ(region->full_height, 51u);
  EXPECT_EQ(region->pixels.size(), 101u * 51 * 3);
}

TEST(AppleRaw, RegionGeometry) {
  struct Case {
    const char* name;
    std::optional<RegionRequest> request;
    core::apple_raw::Block expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"no region", std::nullopt, {0, 0, 200, 100}},
      {"whole", RegionRequest{0, 0, 1, 1}, {0, 0, 200, 100}},
      {"inner, floor and ceil", RegionRequest{0.101, 0.255, 0.2, 0.1}, {20, 25, 41, 11}},
      {"clipped at the far edges", RegionRequest{0.9, 0.9, 0.5, 0.5}, {180, 90, 20, 10}},
      {"starting before the picture", RegionRequest{-0.5, -1, 0.75, 1.25}, {0, 0, 50, 25}},
      {"past the far corner", RegionRequest{1, 1, 0.1, 0.1}, {200, 100, 0, 0}},
      {"negative size", RegionRequest{0.5, 0.5, -0.25, -0.25}, {100, 50, 0, 0}},
      {"not a number", RegionRequest{nan, 0.5, 0.5, nan}, {0, 50, 0, 0}},
      {"infinite size", RegionRequest{0.5, 0.5, inf, inf}, {100, 50, 100, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto block = block_geometry(200, 100, c.request);
    EXPECT_EQ(block.x, c.expected.x);
    EXPECT_EQ(block.y, c.expected.y);
    EXPECT_EQ(block.width, c.expected.width);
    EXPECT_EQ(block.height, c.expected.height);
  }
}

TEST(AppleRaw, RegionRendersTheMatchingEngineRectangleTopRowFirst) {
  // The picture's top strip lies at the top of the engine's y range.
  RecordingPlatform engine({.native = {100, 40},
                            .extent = [](float) { return core::platform::Rect{7, -3, 100, 40}; },
                            .pixel = [](double x, double y, int c) { return static_cast<float>(c == 0 ? y : x); }});
  auto region = decode(engine, 4294967295u, false, RegionRequest{0.25, 0, 0.5, 0.25});
  ASSERT_TRUE(region);
  EXPECT_EQ(engine.calls.back(), "render extent 7 -3 100 40 bounds 32 27 50 10 row_bytes 800");
  EXPECT_EQ(region->x, 25u);
  EXPECT_EQ(region->y, 0u);
  EXPECT_EQ(region->width, 50u);
  EXPECT_EQ(region->height, 10u);
  EXPECT_EQ(region->full_width, 100u);
  EXPECT_EQ(region->full_height, 40u);
  const auto px = region->pixels.span();
  ASSERT_EQ(px.size(), 50u * 10 * 3);
  EXPECT_EQ(px[0], 36.0f);                    // top row: engine y = -3 + 40 - 1
  EXPECT_EQ(px[1], 32.0f);                    // first column: engine x = 7 + 25
  EXPECT_EQ(px[(9 * 50 + 49) * 3], 27.0f);    // bottom row of the block
  EXPECT_EQ(px[(9 * 50 + 49) * 3 + 1], 81.0f);
}

TEST(AppleRaw, RepackDropsAlphaAndClearsNegativesAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  RecordingPlatform engine({.native = {3, 2}, .pixel = [&](double x, double y, int c) {
                              const float values[3][3] = {{-1.0f, nan, 2.5f}, {0.25f, -0.0f, inf}, {1.0f, -inf, 1e-30f}};
                              return values[static_cast<int>(x + y) % 3][c];
                            }});
  auto region = decode(engine, 2560);
  ASSERT_TRUE(region);
  const std::vector<float> got(region->pixels.span().begin(), region->pixels.span().end());
  // Rows top down: engine y = 1, then y = 0.
  const std::vector<float> expected = {0.25f, 0, inf, 1.0f, 0, 1e-30f, 0, 0, 2.5f,
                                       0,     0, 2.5f, 0.25f, 0, inf,   1.0f, 0, 1e-30f};
  EXPECT_EQ(got, expected);
  for (float v : got) EXPECT_FALSE(std::signbit(v));
}

TEST(AppleRaw, FailuresNameThePathAndTheReason) {
  struct Case {
    const char* name;
    EngineScript script;
    std::uint32_t max_long_side;
    std::optional<RegionRequest> region;
    const char* reason;
  };
  const auto extent = [](double w, double h) {
    return [w, h](float) { return core::platform::Rect{0, 0, w, h}; };
  };
  const Case cases[] = {
      {"no filter", {.has_filter = false}, 2560, std::nullopt, "not a RAW file Core Image can read"},
      {"no size", {.native = {0, 0}}, 2560, std::nullopt, "no image size"},
      {"size not a number", {.native = {NAN, NAN}}, 2560, std::nullopt, "no image size"},
      {"no output image", {.has_output = false}, 2560, std::nullopt, "no output image"},
      {"extent rounds to nothing", {.extent = extent(0.49, 100)}, 2560, std::nullopt, "empty output"},
      {"zero long side asked", {.native = {60, 40}}, 0, std::nullopt, "empty output"},
      {"region past the corner", {}, 2560, RegionRequest{1, 1, 0.1, 0.1}, "empty output"},
      {"bitmap cannot be had", {.extent = extent(1 << 22, 1 << 22)}, 2560, std::nullopt,
       "cannot allocate 281474976710656 bytes to render 4194304×4194304 pixels"},
      {"bitmap size overflows", {.extent = extent(4294967295.0, 4294967295.0)}, 2560, std::nullopt,
       "a 4294967295×4294967295 picture is too large to render"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPlatform engine(c.script);
    auto region = decode(engine, c.max_long_side, false, c.region);
    ASSERT_FALSE(region);
    EXPECT_EQ(region.error().kind(), core::Error::Kind::UnsupportedRaw);
    EXPECT_EQ(region.error().message(),
              fmt::format("unsupported or unreadable RAW file /pics/a.raw: Apple RAW: {}", c.reason));
    for (const auto& call : engine.calls) EXPECT_NE(call.rfind("render", 0), 0u) << call;
  }
}

TEST(AppleRaw, PathIsReadAsUtf8WithBadBytesReplaced) {
  RecordingPlatform engine({.has_filter = false});
  auto region = decode(engine, 2560, false, std::nullopt, "/pics/caf\xe9 \xc3\xa9.raw");
  ASSERT_FALSE(region);
  EXPECT_EQ(engine.calls.front(), "open /pics/caf\xEF\xBF\xBD \xc3\xa9.raw");
  EXPECT_EQ(region.error().message(),
            "unsupported or unreadable RAW file /pics/caf\xEF\xBF\xBD \xc3\xa9.raw: Apple RAW: not a RAW file Core "
            "Image can read");
}

TEST(AppleRaw, NeutralNeedsAFiniteTemperatureAbove1000K) {
  struct Case {
    float temperature;
    bool ok;
  };
  const Case cases[] = {{5003.7f, true},  {1000.5f, true},  {1000.0f, false}, {-6500.0f, false},
                        {NAN, false},     {INFINITY, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.temperature);
    RecordingPlatform engine({.temperature = c.temperature, .tint = -12.25f});
    auto neutral = neutral_with(engine, "/pics/a.raw");
    EXPECT_EQ(neutral.has_value(), c.ok);
    if (neutral) {
      EXPECT_EQ(neutral->temperature, c.temperature);
      EXPECT_EQ(neutral->tint, -12.25f);
    } else {
      EXPECT_EQ(neutral.error().message(), "unsupported or unreadable RAW file /pics/a.raw: Apple RAW: no as-shot white balance");
    }
  }
  RecordingPlatform unreadable({.has_filter = false});
  auto neutral = neutral_with(unreadable, "/pics/b.raw");
  ASSERT_FALSE(neutral);
  EXPECT_EQ(neutral.error().message(),
            "unsupported or unreadable RAW file /pics/b.raw: Apple RAW: not a RAW file Core Image can read");
}

TEST(CoreError, TextsOfEveryCase) {
  struct Case {
    core::Error error;
    const char* text;
  };
  const Case cases[] = {
      {core::Error::file_not_found("/a.raw"), "file not found: /a.raw"},
      {core::Error::unsupported_raw("/a.raw", "Apple RAW: bad region"),
       "unsupported or unreadable RAW file /a.raw: Apple RAW: bad region"},
      {core::Error::unsupported_sensor("X-Trans"), "unsupported sensor layout: X-Trans"},
      {core::Error::conversion_failed("no memory"), "image conversion failed: no memory"},
      {core::Error::invalid("just this"), "just this"},
      {core::Error::other("and this"), "and this"},
      {core::Error::io(std::make_error_code(std::errc::no_such_file_or_directory)), "I/O error: No such file or directory"},
      {core::Error::catalogue("database is locked"), "catalogue error: database is locked"},
      {core::Error::catalogue_too_new(12, 9), "catalogue schema version 12 is newer than this build supports (9)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

// The client reads a refusal's reason back through the same header the
// decoder words it with.
TEST(CoreError, ARefusalsReasonReadsBack) {
  namespace refusal = core::raw_refusal;
  const std::string path = "/photos/a b.dng";
  for (std::string_view reason : {refusal::kNotRaw, refusal::kNoSize, refusal::kNoOutput, refusal::kEmptyOutput,
                                  refusal::kNoWhite, refusal::kBadRegion, std::string_view("a 9×9 picture is too large")}) {
    SCOPED_TRACE(reason);
    const std::string text = core::Error::unsupported_raw(path, refusal::detail(reason)).message();
    EXPECT_EQ(refusal::reason_in(text, path), std::string(reason));
    EXPECT_EQ(refusal::reason_in(text, "/photos/a"), std::nullopt);
  }
  EXPECT_EQ(refusal::reason_in("file not found: /photos/a b.dng", path), std::nullopt);
  EXPECT_EQ(refusal::reason_in("unsupported or unreadable RAW file /photos/a b.dng: LibRaw: cut", path), std::nullopt);
}

}  // namespace
}  // namespace lumaret::test
