// Model pictures back to bytes: the remover and expand decode pictures in
// 0 … 1 (scale 255), LaMa returns 0 … 255 (scale 1); one rounding rule.
#include "lumaret-ai/planar_bytes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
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

}  // namespace
}  // namespace lumaret::ai
