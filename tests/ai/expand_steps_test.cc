// The model-free arithmetic of generative expand: schedule, embeddings,
// layouts and conversions, with the numbers the sampler depends on.
#include "lumaret-ai/generative/expand_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lumaret-ai/generative/diffusion_noise.h"
#include "lumaret-ai/generative/diffusion_sampler.h"

namespace lumaret::ai::expand {
namespace {

TEST(ExpandSteps, TwelveStepSchedule) {
  const Schedule s = schedule(12, diffusion::alphas_cumprod());
  EXPECT_EQ(s.timesteps, (std::vector<std::uint32_t>{914, 831, 748, 665, 582, 499, 416, 333, 250, 167, 84, 1}));
  ASSERT_EQ(s.sigmas.size(), 13u);
  EXPECT_NEAR(s.sigmas[0], 8.9917f, 1e-4);
  EXPECT_NEAR(s.sigmas[11], 0.0413f, 1e-4);
  EXPECT_EQ(s.sigmas[12], 0.0f);
  for (std::size_t i = 1; i < 12; ++i) EXPECT_LT(s.sigmas[i], s.sigmas[i - 1]);
  // More steps than timesteps: every one is 1, nothing reads past the table.
  EXPECT_EQ(schedule(1500, diffusion::alphas_cumprod()).timesteps.back(), 1u);
  EXPECT_EQ(schedule(1, diffusion::alphas_cumprod()).timesteps, std::vector<std::uint32_t>{1});
}

TEST(ExpandSteps, StrengthDecidesTheStepsKept) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    float strength;
    bool noise;
    std::size_t kept;  // when not from noise
    std::uint32_t first_timestep;
  };
  const Row rows[] = {
      {1.0f, true, 12, 914}, {2.0f, true, 12, 914},    {0.999f, true, 12, 914}, {0.998f, false, 11, 831},
      {0.5f, false, 6, 416}, {0.0f, false, 1, 1},      {-3.0f, false, 1, 1},    {nan, false, 1, 1},
      {0.09f, false, 1, 1},  {0.17f, false, 2, 84},
  };
  const Schedule full = schedule(12, diffusion::alphas_cumprod());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.strength);
    EXPECT_EQ(from_noise(row.strength), row.noise);
    if (row.noise) continue;
    const std::size_t k = kept_steps(row.strength, 12);
    EXPECT_EQ(k, row.kept);
    const Schedule run = tail(full, k);
    ASSERT_EQ(run.timesteps.size(), k);
    ASSERT_EQ(run.sigmas.size(), k + 1);
    EXPECT_EQ(run.timesteps.front(), row.first_timestep);
    EXPECT_EQ(run.timesteps.back(), 1u);
    EXPECT_EQ(run.sigmas.front(), full.sigmas[12 - k]);
    EXPECT_EQ(run.sigmas.back(), 0.0f);
  }
}

TEST(ExpandSteps, Sinusoid) {
  const auto v = sinusoid(4, 1.0f);
  ASSERT_EQ(v.size(), 4u);
  const float expected[] = {0.5403023f, 0.9999500f, 0.8414710f, 0.0099998f};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(v[i], expected[i], 1e-6) << i;

  const auto time = time_embedding();
  ASSERT_EQ(time.size(), 2u * 1536);
  EXPECT_TRUE(std::equal(time.begin(), time.begin() + 1536, time.begin() + 1536));
  const auto size = sinusoid(256, 1024.0f);
  EXPECT_TRUE(std::equal(size.begin(), size.end(), time.begin()));
  // The crop offsets (0, 0): cosines 1, sines 0.
  EXPECT_EQ(time[512], 1.0f);
  EXPECT_EQ(time[512 + 128], 0.0f);
}

TEST(ExpandSteps, NoiseOfAnAllZeroCanvas) {
  const std::vector<std::uint8_t> canvas(kCanvasBytes, 0), mask(kMaskBytes, 0);
  const std::uint64_t state = diffusion::content_seed(canvas, mask, 0);
  EXPECT_EQ(state, 0xBE78D808521C2C9Full);
  diffusion::NoiseStream noise(state);
  const auto [a, b] = noise.normal_pair();
  EXPECT_NEAR(a, -0.9479500f, 1e-6);
  EXPECT_NEAR(b, -1.5591575f, 1e-6);
}

TEST(ExpandSteps, MaskThresholdAndLatentSampling) {
  std::vector<std::uint8_t> canvas(kCanvasBytes, 255), mask(kMaskBytes, 0);
  mask[0] = 128;             // pixel (0, 0): generated, and a latent sampling point
  mask[1] = 127;             // pixel (0, 1): context
  mask[8 * kSide + 9] = 255;  // off the sampling grid: blanked but not in the latent mask
  mask[8 * kSide + 16] = 200;  // (8, 16): latent cell (1, 2)
  const auto planes = canvas_planes(canvas, mask);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(planes[c * kPixels + 0], 0.0f);
    EXPECT_EQ(planes[c * kPixels + 1], 1.0f);
    EXPECT_EQ(planes[c * kPixels + 8 * kSide + 9], 0.0f);
  }
  const auto unmasked = canvas_planes(canvas, {});
  EXPECT_EQ(unmasked[0], 1.0f);
  canvas[0] = 0;
  canvas[4] = 51;  // pixel 1, green
  const auto values = canvas_planes(canvas, {});
  EXPECT_EQ(values[0], -1.0f);
  EXPECT_FLOAT_EQ(values[kPixels + 1], 51 / 127.5f - 1);

  const auto cells = latent_mask(mask);
  ASSERT_EQ(cells.size(), kLatentSide * kLatentSide);
  EXPECT_EQ(cells[0], 1.0f);
  EXPECT_EQ(cells[1 * kLatentSide + 2], 1.0f);
  EXPECT_EQ(std::count(cells.begin(), cells.end(), 1.0f), 2);
}

TEST(ExpandSteps, EmbeddingFileSizes) {
  std::vector<std::uint8_t> bytes(635905, 0);
  bytes[0] = 0x00, bytes[1] = 0x3C;            // 1.0, least significant byte first
  bytes[2 * 316672] = 0x01, bytes[2 * 316672 + 1] = 0x80;  // −2^−24, a subnormal
  auto values = decode_embeddings(bytes);
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), kEmbeddingValues);
  EXPECT_EQ((*values)[0], 1.0f);
  EXPECT_EQ((*values)[kPooledRow1], -std::ldexp(1.0f, -24));

  bytes.resize(635902);
  auto short_file = decode_embeddings(bytes);
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().message(), "prompt embeddings of 317951 values");
  EXPECT_EQ(kTokenRow1, 157696u);
  EXPECT_EQ(kPooledRow0, 315392u);
  EXPECT_EQ(kPooledRow1, 316672u);
}

}  // namespace
}  // namespace lumaret::ai::expand
