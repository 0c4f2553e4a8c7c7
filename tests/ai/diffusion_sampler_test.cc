// The remover's sampler arithmetic against the published numbers.
#include "lumaret-ai/generative/diffusion_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace lumaret::ai::diffusion {
namespace {

TEST(DiffusionSampler, StrengthPicksTheLastStepsOfTheTable) {
  struct Case {
    float strength;
    std::vector<int> steps;
    std::string error;
  };
  const Case cases[] = {
      {1.0f, {900, 800, 700, 600, 500, 400, 300, 200, 100, 0}, ""},
      {0.99f, {800, 700, 600, 500, 400, 300, 200, 100, 0}, ""},
      {2.0f, {900, 800, 700, 600, 500, 400, 300, 200, 100, 0}, ""},
      {0.15f, {0}, ""},
      {0.05f, {}, "strength 0.05 leaves no step"},
      {-1.0f, {}, "strength -1 leaves no step"},
      {NAN, {}, "strength nan leaves no step"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strength);
    auto steps = timesteps_for(c.strength);
    if (c.error.empty()) {
      ASSERT_TRUE(steps) << steps.error().message();
      EXPECT_EQ(*steps, c.steps);
    } else {
      ASSERT_FALSE(steps);
      EXPECT_EQ(steps.error().message(), c.error);
    }
  }
}

TEST(DiffusionSampler, PicturesAndTheLatentMaskFollowTheMask) {
  std::vector<std::uint8_t> picture(kPictureBytes, 255);
  picture[0] = 0;
  std::vector<std::uint8_t> mask(kMaskBytes, 0);
  // Off the sampling points: blanked in the masked picture, absent from the
  // latent mask.
  mask[3 * kSide + 3] = 1;
  // On the sampling point of cell (1, 2): row 12, column 20.
  mask[12 * kSide + 20] = 200;
  const auto pictures = planar_pictures(picture, mask);
  EXPECT_EQ(pictures.full[0], -1.0f);
  EXPECT_EQ(pictures.full[1], 1.0f);
  EXPECT_EQ(pictures.masked[1], 1.0f);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(pictures.full[c * kMaskBytes + 3 * kSide + 3], 1.0f);
    EXPECT_EQ(pictures.masked[c * kMaskBytes + 3 * kSide + 3], 0.0f);
    EXPECT_EQ(pictures.masked[c * kMaskBytes + 12 * kSide + 20], 0.0f);
  }
  const auto cells = latent_mask(mask);
  std::vector<float> expected(kLatentPlane, 0.0f);
  expected[1 * kLatentSide + 2] = 1.0f;
  EXPECT_EQ(cells, expected);
}

TEST(DiffusionSampler, StartingLatentMixesPictureAndChannelNoise) {
  std::vector<float> latent(kLatentValues);
  for (std::size_t j = 0; j < latent.size(); ++j) latent[j] = static_cast<float>(j % 7) - 3.0f;
  NoiseStream noise(0x75A3C4830DB68A8Full), replay(0x75A3C4830DB68A8Full);
  const auto offsets = offset_noise(noise);
  // The offsets are the first two published pairs scaled by 0.0357.
  EXPECT_NEAR(offsets[0], -0.3459571 * 0.0357, 1e-8);
  EXPECT_NEAR(offsets[3], 1.4732561 * 0.0357, 1e-8);
  const double alpha = alphas_cumprod()[800];
  const auto x = starting_latent(latent, alpha, noise, offsets);

  std::vector<float> z(kLatentValues + 4);
  replay.fill_normal(z);
  for (std::size_t j : {std::size_t{0}, std::size_t{4095}, std::size_t{4096}, std::size_t{16383}}) {
    SCOPED_TRACE(j);
    const float shifted = z[4 + j] + offsets[j / 4096];
    EXPECT_EQ(x[j], static_cast<float>(std::sqrt(alpha) * latent[j] + std::sqrt(1 - alpha) * shifted));
  }
}

TEST(DiffusionSampler, TheLastStepLandsOnTheCleanEstimate) {
  std::vector<float> x{0.5f, -1.0f, 2.0f, 7.0f};
  const std::vector<float> epsilon{0.1f, 0.2f, -0.3f};  // shorter: the 4th value stays
  const double alpha = alphas_cumprod()[0];
  ddim_step(x, epsilon, alpha, 1.0);
  for (std::size_t j = 0; j < 3; ++j)
    EXPECT_FLOAT_EQ(x[j], static_cast<float>((std::vector<double>{0.5, -1.0, 2.0}[j] -
                                               std::sqrt(1 - alpha) * epsilon[j]) / std::sqrt(alpha)));
  EXPECT_EQ(x[3], 7.0f);

  // A middle step: ᾱ[800] to ᾱ[700].
  std::vector<float> y{1.0f};
  const auto& a = alphas_cumprod();
  ddim_step(y, std::vector<float>{0.5f}, a[800], a[700]);
  const double clean = (1.0 - std::sqrt(1 - a[800]) * 0.5) / std::sqrt(a[800]);
  EXPECT_FLOAT_EQ(y[0], static_cast<float>(std::sqrt(1 - a[700]) * 0.5 + std::sqrt(a[700]) * clean));
}

}  // namespace
}  // namespace lumaret::ai::diffusion
