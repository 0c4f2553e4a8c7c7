// Model outputs back to bytes: the remover and expand decode pictures in
// 0 … 1 (scale 255), LaMa returns 0 … 255 (scale 1), parts gives scores in
// 0 … 1; one rounding rule.
#include "lumaret-ai/imaging/planar_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace lumaret::ai {
namespace {

TEST(PlanarBytes, RoundHalfAwayClampAndInterleave) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The product is taken in float: this value times 255 is 128.49999994 in
  // double but exactly 128.5 in float, so it gives 129.
  const float float_half = std::bit_cast<float>(0x3f010101u);
  struct Row {
    const char* name;
    std::vector<float> planar;  // R plane, G plane, B plane
    float scale;
    std::vector<std::uint8_t> expected;
  };
  const Row rows[] = {
      {"decoded, three pixels",
       {1.002f, -0.001f, 0.5f, 0.0f, 1.0f, NAN, 0.2f, 2.0f, -5.0f},
       255.0f,
       {255, 0, 51, 0, 255, 255, 128, 0, 0}},
      {"decoded, two pixels", {1.002f, -0.001f, 0.5f, nan, 0.25f, 1.0f}, 255.0f, {255, 128, 64, 0, 0, 255}},
      {"LaMa scale", {-3.0f, 127.5f, 300.0f, 127.49f, NAN, 254.5f}, 1.0f, {0, 255, 0, 128, 127, 255}},
      {"float product", {float_half, 0.0f, 0.0f}, 255.0f, {129, 0, 0}},
      {"no pixel", {}, 255.0f, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(planar_to_bytes(row.planar, row.scale), row.expected);
  }
}

// Long runs take the blocked, vectorised path and a remainder; every byte
// must be what std::round gives for its value alone.
TEST(PlanarBytes, LongRunsRoundEachValueAsAlone) {
  auto expected = [](float v) -> std::uint8_t {
    return std::isnan(v) ? 0 : static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
  };
  const float edges[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         -0.0f, 0.0f, std::nextafter(0.5f, 0.0f), 0.5f, 1.5f, 2.5f, 127.5f,
                         std::nextafter(254.5f, 0.0f), 254.5f, std::nextafter(255.0f, 0.0f), 255.0f, 255.5f,
                         1e30f, -1e30f, 3e9f, -3e9f};
  std::mt19937 random(17);
  std::uniform_real_distribution<float> value(-10.0f, 265.0f);
  std::vector<float> values;
  for (int i = 0; i < 40; ++i) {
    values.insert(values.end(), std::begin(edges), std::end(edges));
    for (int k = 0; k < 13; ++k) values.push_back(value(random));
  }
  values.resize(3 * 409);  // whole pixels, not whole blocks
  for (const float scale : {1.0f, 255.0f}) {
    SCOPED_TRACE(scale);
    std::vector<float> scaled(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) scaled[i] = scale == 1.0f ? values[i] : values[i] / 255.0f;
    std::vector<std::uint8_t> bytes(values.size());
    scaled_bytes(scaled, scale, bytes);
    const auto pixels = planar_to_bytes(scaled, scale);
    const std::size_t n = values.size() / 3;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::uint8_t want = expected(scaled[i] * scale);
      ASSERT_EQ(bytes[i], want) << i << ": " << scaled[i];
      ASSERT_EQ(pixels[3 * (i % n) + i / n], want) << i << ": " << scaled[i];
    }
  }
}

// A reply made a piece at a time: any split into whole pixels gives the
// bytes of the whole, and each piece writes only its own.
TEST(PlanarBytes, PiecesGiveTheBytesOfTheWhole) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-3.0f, 258.0f);
  std::vector<float> planar(3 * 1000);
  for (auto& v : planar) v = value(random);
  const auto whole = planar_to_bytes(planar, 1.0f);
  struct Split {
    const char* name;
    std::size_t pixels;  // per piece; the last takes what is left
  };
  const Split splits[] = {{"one pixel", 1}, {"one vector and one", 17}, {"whole vectors", 48}, {"uneven", 333},
                          {"all at once", 1000}};
  for (const Split& split : splits) {
    SCOPED_TRACE(split.name);
    std::vector<std::uint8_t> pieced(whole.size() + 3, 0xAB);
    for (std::size_t first = 0; first < 1000; first += split.pixels) {
      const std::size_t n = std::min(split.pixels, 1000 - first);
      PlanarPicture{nullptr, planar, 1.0f}.to_bytes(3 * first, std::span(pieced).subspan(3 * first, 3 * n));
    }
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), pieced.begin()));
    EXPECT_EQ(pieced[whole.size()], 0xAB) << "a piece wrote past its end";
  }
}

}  // namespace
}  // namespace lumaret::ai
