// The shared noise source, against the published numbers.
#include "lumaret-ai/generative/diffusion_noise.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumaret::ai::diffusion {
namespace {

const std::vector<std::uint8_t> kZeroPicture(512 * 512 * 3, 0);
const std::vector<std::uint8_t> kZeroMask(512 * 512, 0);

TEST(ContentSeed, ZeroPictureAndMaskGiveTheKnownStates) {
  EXPECT_EQ(content_seed(kZeroPicture, kZeroMask, 0), 0x75A3C4830DB68A8Full);
  EXPECT_EQ(content_seed(kZeroPicture, kZeroMask, 1), 0x2F477213358AC26Full);
}

TEST(ContentSeed, OnlyHashedBytesAndNonZeroSeedsChangeTheState) {
  const auto base = content_seed(kZeroPicture, kZeroMask, 0);
  struct Case {
    const char* name;
    std::size_t picture_index;  // SIZE_MAX: untouched
    std::size_t mask_index;
    std::uint32_t seed;
    bool changes;
  };
  const Case cases[] = {
      {"97th picture byte", 97, SIZE_MAX, 0, true},
      {"last hashed picture byte", (kZeroPicture.size() - 1) / 97 * 97, SIZE_MAX, 0, true},
      {"picture byte between samples", 96, SIZE_MAX, 0, false},
      {"31st mask byte", SIZE_MAX, 62, 0, true},
      {"mask byte between samples", SIZE_MAX, 30, 0, false},
      {"a seed", SIZE_MAX, SIZE_MAX, 7, true},
      {"a seed's high byte", SIZE_MAX, SIZE_MAX, 0x01000000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = kZeroPicture;
    auto mask = kZeroMask;
    if (c.picture_index != SIZE_MAX) picture[c.picture_index] = 1;
    if (c.mask_index != SIZE_MAX) mask[c.mask_index] = 1;
    EXPECT_EQ(content_seed(picture, mask, c.seed) != base, c.changes);
  }
  EXPECT_NE(content_seed(kZeroPicture, kZeroMask, 7), content_seed(kZeroPicture, kZeroMask, 8));
}

TEST(NoiseStream, FirstNormalPairsMatchThePublishedValues) {
  NoiseStream noise(0x75A3C4830DB68A8Full);
  auto [a, b] = noise.normal_pair();
  EXPECT_NEAR(a, -0.3459571, 5e-7);
  EXPECT_NEAR(b, 0.1017037, 5e-7);
  auto [c, d] = noise.normal_pair();
  EXPECT_NEAR(c, 0.5440778, 5e-7);
  EXPECT_NEAR(d, 1.4732561, 5e-7);
}

TEST(NoiseStream, SequencesAreFilledPairwiseFromAFreshPair) {
  NoiseStream pairs(12345), filled(12345);
  std::vector<float> expected;
  for (int i = 0; i < 3; ++i) {
    auto [x, y] = pairs.normal_pair();
    expected.push_back(x);
    expected.push_back(y);
  }
  // Five numbers use three pairs; the sixth is dropped, not carried over.
  std::vector<float> five(5);
  filled.fill_normal(five);
  EXPECT_EQ(five, std::vector<float>(expected.begin(), expected.begin() + 5));
  EXPECT_EQ(filled.state(), pairs.state());
}

TEST(NoiseStream, UniformsStayStrictlyInsideTheUnitInterval) {
  NoiseStream noise(1);
  for (int i = 0; i < 100000; ++i) {
    const double u = noise.uniform();
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(AlphasCumprod, MatchesThePublishedValues) {
  const auto& alphas = alphas_cumprod();
  EXPECT_DOUBLE_EQ(alphas[0], 0.99915);
  EXPECT_NEAR(alphas[999], 0.0046601, 5e-8);
  EXPECT_NEAR(alphas[900], 0.0141511, 5e-8);
  EXPECT_NEAR(alphas[800], 0.0368696, 5e-8);
  for (int i = 1; i < kTrainingSteps; ++i) ASSERT_LT(alphas[i], alphas[i - 1]) << i;
}

}  // namespace
}  // namespace lumaret::ai::diffusion
