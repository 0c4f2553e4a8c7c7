// Face embedding on generated models: the probe model's raw vector is the
// three planes' means at 0, 1, 2 and 100 at 3, so a crop's colour shows
// whether channels and byte values reach the model unchanged.
#include "lumaret-ai/analysis/face_embed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "tests/ai/analysis_support.h"

namespace lumaret::ai {
namespace {

using test::fixture;

std::vector<std::uint8_t> crop_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> crop(kCropBytes);
  for (std::size_t i = 0; i < crop.size(); i += 3) crop[i] = r, crop[i + 1] = g, crop[i + 2] = b;
  return crop;
}

float dot(const Embedding& a, const Embedding& b) { return std::inner_product(a.begin(), a.end(), b.begin(), 0.0f); }

TEST(FaceEmbedNormalise, UnitLengthWithAFloorOnTheDivisor) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, float>> raw;       // index, value; all else 0
    std::vector<std::pair<std::size_t, float>> expected;  // the same for the result
  };
  const Case cases[] = {
      {"3-4-5", {{0, 3}, {127, -4}}, {{0, 0.6f}, {127, -0.8f}}},
      {"all zeros", {}, {}},
      // Length 1e-8 is under the floor: divided by 1e-6, not scaled up to 1.
      {"tiny", {{5, 1e-8f}}, {{5, 0.01f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<float, kEmbeddingSize> raw{}, expected{};
    for (auto [i, v] : c.raw) raw[i] = v;
    for (auto [i, v] : c.expected) expected[i] = v;
    const auto out = normalise(raw);
    for (std::size_t i = 0; i < kEmbeddingSize; ++i) ASSERT_NEAR(out[i], expected[i], 1e-6) << i;
  }
}

TEST(FaceEmbedProbe, CropsReachTheModelAsRawPlanesInTheirOwnOrder) {
  auto embedder = FaceEmbedder::open_at(fixture("sface_probe.onnx"));
  ASSERT_TRUE(embedder) << embedder.error().message();
  const auto warm = crop_of(200, 20, 10), cool = crop_of(10, 20, 200);
  const std::span<const std::uint8_t> crops[] = {warm, cool, warm};
  auto out = embedder->embed(crops);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->size(), 3u);
  // Raw (200, 20, 10, 100, 0 …): length √50500.
  const float length = std::sqrt(50500.0f);
  const float expected[4] = {200 / length, 20 / length, 10 / length, 100 / length};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR((*out)[0][i], expected[i], 1e-6) << i;
  for (std::size_t i = 4; i < kEmbeddingSize; ++i) EXPECT_EQ((*out)[0][i], 0.0f) << i;
  EXPECT_NEAR((*out)[1][0], 10 / length, 1e-6);
  EXPECT_NEAR((*out)[1][2], 200 / length, 1e-6);
  // Identical crops, identical embeddings; the dot product is their cosine.
  EXPECT_EQ((*out)[0], (*out)[2]);
  EXPECT_NEAR(dot((*out)[0], (*out)[2]), 1.0f, 1e-6);
  EXPECT_NEAR(dot((*out)[0], (*out)[1]), (2000 + 400 + 2000 + 10000) / 50500.0f, 1e-6);

  auto none = embedder->embed({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(FaceEmbedProbe, FaultsOfCropsAndModels) {
  auto embedder = FaceEmbedder::open_at(fixture("sface_probe.onnx"));
  ASSERT_TRUE(embedder);
  const auto good = crop_of(1, 2, 3);
  const std::vector<std::uint8_t> short_crop(kCropBytes - 1);
  const std::span<const std::uint8_t> crops[] = {good, short_crop, good};
  auto bad = embedder->embed(crops);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "face must be 112×112 RGB");

  auto zero = FaceEmbedder::open_at(fixture("sface_zero.onnx"));
  ASSERT_TRUE(zero);
  auto zeros = zero->embed(std::span(crops, 1));
  ASSERT_TRUE(zeros) << zeros.error().message();
  EXPECT_EQ(zeros->front(), Embedding{});

  auto narrow = FaceEmbedder::open_at(fixture("sface_127.onnx"));
  ASSERT_TRUE(narrow);
  auto wrong = narrow->embed(std::span(crops, 1));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "embedding has 127 values");

  auto no_input = FaceEmbedder::open_at(fixture("sface_no_input.onnx"));
  ASSERT_FALSE(no_input);
  EXPECT_EQ(no_input.error().message(), "model has no input");
}

}  // namespace
}  // namespace lumaret::ai
