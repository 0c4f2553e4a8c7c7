// Depth: the percentile stretch on its own, and the estimator on generated
// models whose depth is the sum of the normalised input planes.
#include "lumaret-ai/analysis/depth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tests/ai/analysis_support.h"

namespace lumaret::ai::depth {
namespace {

using test::fixture;

TEST(DepthSpread, StretchesBetweenTheSampledPercentiles) {
  // 700 values 0 … 699: the samples are 0, 7, … 693 (m = 100), so lo is
  // sample 1 = 7 and hi sample 99 = 693. Huge values off the sample grid
  // must not move hi.
  std::vector<float> values(700);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = i % 7 == 3 ? 1e6f : static_cast<float>(i);
  const auto bytes = spread(values);
  ASSERT_EQ(bytes.size(), 700u);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[7], 0);      // at lo
  EXPECT_EQ(bytes[8], 0);      // 255 / 686 rounds down
  EXPECT_EQ(bytes[9], 1);      // 2 × 255 / 686 = 0.74
  EXPECT_EQ(bytes[350], 128);  // halfway
  EXPECT_EQ(bytes[693], 255);  // at hi
  EXPECT_EQ(bytes[699], 255);
  EXPECT_EQ(bytes[3], 255);    // 1e6, clamped
  for (std::size_t i = 8; i < 693; ++i) {
    if (i % 7 != 3 && (i + 1) % 7 != 3) {
      EXPECT_LE(bytes[i], bytes[i + 1]) << i;
    }
  }
}

TEST(DepthSpread, EdgesOfTheStretch) {
  struct Case {
    const char* name;
    std::vector<float> values;
    std::vector<std::uint8_t> expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 701 values, 101 samples (multiples of 7), lo = sample 1 and hi = sample
  // 99; samples set so lo = 0 and hi = 255, others hold the probe values.
  auto probe = [](std::vector<float> probes) {
    std::vector<float> values(701, 100.0f);
    for (std::size_t i = 0; i < 701; i += 7) values[i] = i < 14 ? 0.0f : (i >= 693 ? 255.0f : 100.0f);
    for (std::size_t k = 0; k < probes.size(); ++k) values[7 * k + 1] = probes[k];  // off the sample grid
    return values;
  };
  auto probed = [](const std::vector<std::uint8_t>& bytes, std::size_t count) {
    std::vector<std::uint8_t> out;
    for (std::size_t k = 0; k < count; ++k) out.push_back(bytes[7 * k + 1]);
    return out;
  };
  const Case cases[] = {
      {"constant", std::vector<float>(50, 3.5f), std::vector<std::uint8_t>(50, 0)},
      {"single value", {42.0f}, {0}},
      {"descending", {3, 2, 1}, {0, 0, 0}},  // lo = hi = 3: range 1e-6, all at or under lo
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spread(c.values), c.expected);
  }
  // Halves round away from zero; NaN and values under lo give 0.
  const auto bytes = spread(probe({0.5f, 1.5f, 2.5f, 254.5f, nan, -nan, -7.0f, 300.0f, 127.5f, 253.5f}));
  EXPECT_EQ(probed(bytes, 10), (std::vector<std::uint8_t>{1, 2, 3, 255, 0, 0, 0, 255, 128, 254}));
}

TEST(DepthSpread, PercentilesFollowTheTotalOrderOfFloats) {
  // Negative zero sorts before positive zero and NaN after infinity; with
  // 200 samples lo is sample 2 and hi sample 198.
  std::vector<float> values(1400, 0.5f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  values[0] = -1.0f, values[7] = -0.0f, values[14] = -0.0f;  // ranks 0, 1, 2
  values[7 * 198] = 1.0f, values[7 * 199] = nan;              // ranks 198, 199
  const auto bytes = spread(values);
  EXPECT_EQ(bytes[1], 128);  // (0.5 − 0) / 1
  EXPECT_EQ(bytes[7 * 198], 255);
  EXPECT_EQ(bytes[7 * 199], 0);
}

TEST(DepthInput, PlanesAreNormalisedPerChannel) {
  std::vector<std::uint8_t> picture(kPictureBytes, 0);
  picture[0] = 0, picture[1] = 255, picture[2] = 128;
  std::vector<float> tensor(kInputFloats);
  fill_input(picture, tensor);
  EXPECT_NEAR(tensor[0], -0.485f / 0.229f, 1e-5);
  EXPECT_NEAR(tensor[kMapSize], (1 - 0.456f) / 0.224f, 1e-5);
  EXPECT_NEAR(tensor[2 * kMapSize], (128 / 255.0f - 0.406f) / 0.225f, 1e-5);
  EXPECT_NEAR(tensor[1], -0.485f / 0.229f, 1e-5);
}

TEST(DepthInput, PiecesFillTheSamePlanesAsTheWholePicture) {
  std::vector<std::uint8_t> picture(kPictureBytes);
  std::mt19937 random(11);
  for (auto& byte : picture) byte = static_cast<std::uint8_t>(random());
  std::vector<float> whole(kInputFloats);
  fill_input(picture, whole);
  // One piece; odd pixel runs; the request loop's pieces with a short last one.
  const std::vector<std::vector<std::size_t>> splits = {
      {kPictureBytes},
      {3, 3 * 517, 3 * 519, kPictureBytes - 3 * 1037},
      {3 << 16, 3 << 16, 3 << 16, 3 << 16, kPictureBytes - 4 * (3 << 16)},
  };
  for (const auto& split : splits) {
    SCOPED_TRACE(split.size());
    std::vector<float> input(kInputFloats, -100.0f);
    const auto fed =
        test::fill_in_pieces(picture, split, [&](auto piece, std::size_t first) { fill_input(piece, first, input); });
    ASSERT_EQ(fed, kPictureBytes);
    EXPECT_EQ(input, whole);
  }
}

// Left half pure red, right half pure blue. Summed over normalised planes
// red gives −1.591 and blue −1.514: red 0, blue 255. Raw or merely scaled
// bytes would make both equal (all 0), swapped planes would invert them.
std::vector<std::uint8_t> red_and_blue() {
  std::vector<std::uint8_t> picture(kPictureBytes, 0);
  for (std::size_t i = 0; i < kMapSize; ++i) picture[3 * i + ((i % kSide) < kSide / 2 ? 0 : 2)] = 255;
  return picture;
}

TEST(DepthEstimator, MapsTheModelOutputToBytes) {
  auto estimator = Estimator::open_at(fixture("depth_sum.onnx"));
  ASSERT_TRUE(estimator) << estimator.error().message();
  auto map = estimator->estimate(red_and_blue());
  ASSERT_TRUE(map) << map.error().message();
  ASSERT_EQ(map->size(), kMapSize);
  for (std::size_t i : {std::size_t{0}, kSide / 2 - 1, kMapSize - kSide}) EXPECT_EQ((*map)[i], 0) << i;
  for (std::size_t i : {kSide / 2, kSide - 1, kMapSize - 1}) EXPECT_EQ((*map)[i], 255) << i;
}

TEST(DepthEstimator, FaultsOfPicturesAndModels) {
  auto estimator = Estimator::open_at(fixture("depth_sum.onnx"));
  ASSERT_TRUE(estimator);
  auto wrong = estimator->estimate(std::vector<std::uint8_t>(kPictureBytes - 3));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "picture must be 518×518 RGB");

  const auto picture = red_and_blue();
  // An output of another element type is found when the model opens, with
  // the words the run would have used.
  struct Case {
    const char* model;
    bool fails_at_open;
    const char* message;
  };
  for (const auto& c : {Case{"depth_500.onnx", false, "depth model returned 250000 values"},
                        Case{"depth_int.onnx", true, "depth output"}}) {
    SCOPED_TRACE(c.model);
    auto broken = Estimator::open_at(fixture(c.model));
    if (c.fails_at_open) {
      ASSERT_FALSE(broken);
      EXPECT_EQ(broken.error().message(), c.message);
      continue;
    }
    ASSERT_TRUE(broken) << broken.error().message();
    auto map = broken->estimate(picture);
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error().message(), c.message);
  }
}

}  // namespace
}  // namespace lumaret::ai::depth
