// The resampler against Pillow's Lanczos resize of real photos, and its
// edges: flat pictures stay flat, empty ones and short buffers are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumaret-ai/imaging/lanczos.h"
#include "tests/support/temp_env.h"

namespace lumaret::ai {
namespace {

TEST(Lanczos, MatchesPillowOnRealPhotos) {
  const std::string dir = LUMARET_FIXTURES_DIR "/resample/";
  const auto index = nlohmann::json::parse(test::read_bytes(dir + "index.json"));
  ASSERT_EQ(index.size(), 7u);
  for (const auto& [name, size] : index.items()) {
    SCOPED_TRACE(name);
    const auto source = test::read_bytes(dir + name + ".rgb");
    const auto pillow = test::read_bytes(dir + name + ".pillow");
    const std::uint32_t w = size["width"], h = size["height"];
    const std::uint32_t out_w = size["out_width"], out_h = size["out_height"];
    const std::size_t plane = std::size_t{out_w} * out_h;
    ASSERT_EQ(source.size(), std::size_t{w} * h * 3);
    ASSERT_EQ(pillow.size(), plane * 3);

    std::vector<float> planes(3 * plane);
    ASSERT_TRUE(resize_planar(source, w, h, out_w, out_h, {}, planes));
    double total = 0, worst = 0;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < plane; ++i)
      for (std::size_t c = 0; c < 3; ++c) {
        const float ours = planes[c * plane + i];
        const double diff = std::abs(ours - pillow[3 * i + c]);
        total += diff;
        worst = std::max(worst, diff);
        differ += std::round(ours) != pillow[3 * i + c];
      }
    const double values = 3.0 * plane;
    EXPECT_LT(total / values, 0.35);
    EXPECT_LT(worst, 1.5);
    // In one direction Pillow rounds once, at the end, and so do we once
    // rounded: only values at a rounding boundary may differ. In two it
    // also rounds between its passes, which we do not.
    const bool one_pass = w == out_w || h == out_h;
    EXPECT_LT(differ / values, one_pass ? 0.001 : 0.25);
  }
}

TEST(Lanczos, FlatPicturesStayFlatAndTheMapIsApplied) {
  struct Case {
    const char* name;
    std::uint32_t w, h, out_w, out_h;
  };
  const Case cases[] = {
      {"shrink", 333, 517, 64, 32}, {"grow", 3, 2, 40, 50}, {"one pixel", 1, 1, 8, 8}, {"to one", 90, 70, 1, 1}};
  ChannelMap map;
  map.scale = {2.0f, 1.0f, 0.5f};
  map.offset = {-1.0f, 0.0f, 3.0f};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> rgb(std::size_t{c.w} * c.h * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 10, rgb[i + 1] = 128, rgb[i + 2] = 255;
    std::vector<float> out(3 * std::size_t{c.out_w} * c.out_h);
    ASSERT_TRUE(resize_planar(rgb, c.w, c.h, c.out_w, c.out_h, map, out));
    const std::size_t plane = std::size_t{c.out_w} * c.out_h;
    for (std::size_t i = 0; i < plane; ++i) {
      ASSERT_NEAR(out[i], 19.0f, 1e-3);
      ASSERT_NEAR(out[plane + i], 128.0f, 1e-3);
      ASSERT_NEAR(out[2 * plane + i], 130.5f, 1e-3);
    }
  }
}

TEST(Lanczos, OvershootIsClampedToTheEightBitRange) {
  // A hard black/white edge rings under Lanczos; an 8-bit resize clips it.
  std::vector<std::uint8_t> rgb(16 * 1 * 3, 0);
  for (std::size_t x = 8; x < 16; ++x) rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = 255;
  std::vector<float> out(3 * 64);
  ASSERT_TRUE(resize_planar(rgb, 16, 1, 64, 1, {}, out));
  for (float v : out) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 255.0f);
  }
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[63], 255.0f);
}

TEST(Lanczos, RefusesWhatItCannotResample) {
  std::vector<std::uint8_t> rgb(4 * 3 * 3);
  std::vector<float> out(3 * 8 * 8);
  struct Case {
    const char* name;
    std::uint32_t w, h, out_w, out_h;
    std::size_t out_size;
    const char* message;
  };
  const Case cases[] = {
      {"empty width", 0, 3, 8, 8, out.size(), "cannot resize an empty 0×3 picture"},
      {"empty height", 4, 0, 8, 8, out.size(), "cannot resize an empty 4×0 picture"},
      {"short buffer", 4, 4, 8, 8, out.size(), "rgb buffer does not match 4×4"},
      {"huge side", 1u << 21, 1, 8, 8, out.size(), "picture sides are limited to 1048576 pixels"},
      {"wrong output", 4, 3, 8, 8, out.size() - 1, "output of 191 values does not match 3×8×8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = resize_planar(rgb, c.w, c.h, c.out_w, c.out_h, {}, std::span(out).first(c.out_size));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), c.message);
  }
}

}  // namespace
}  // namespace lumaret::ai
