#include "lumaret-ai/generative/diffusion_sampler.h"

#include <algorithm>
#include <cmath>

namespace lumaret::ai::diffusion {

PlanarPictures planar_pictures(std::span<const std::uint8_t> picture, std::span<const std::uint8_t> mask) {
  std::array<float, 256> scale;
  for (int v = 0; v < 256; ++v) scale[v] = static_cast<float>(v) / 127.5f - 1.0f;
  PlanarPictures out{std::vector<float>(kPictureBytes), std::vector<float>(kPictureBytes)};
  for (std::size_t p = 0; p < kMaskBytes; ++p) {
    const bool keep = mask[p] == 0;
    for (std::size_t c = 0; c < 3; ++c) {
      const float value = scale[picture[3 * p + c]];
      out.full[c * kMaskBytes + p] = value;
      out.masked[c * kMaskBytes + p] = keep ? value : 0.0f;
    }
  }
  return out;
}

std::vector<float> latent_mask(std::span<const std::uint8_t> mask) {
  std::vector<float> cells(kLatentPlane);
  for (std::size_t y = 0; y < kLatentSide; ++y)
    for (std::size_t x = 0; x < kLatentSide; ++x)
      cells[y * kLatentSide + x] = mask[(8 * y + 4) * kSide + 8 * x + 4] != 0 ? 1.0f : 0.0f;
  return cells;
}

Result<std::vector<int>> timesteps_for(float strength) {
  // NaN compares false both ways; it runs no step, like 0.
  const float clamped = std::isnan(strength) ? 0.0f : std::clamp(strength, 0.0f, 1.0f);
  const auto count = static_cast<std::size_t>(static_cast<double>(clamped) * 10.0);
  if (count == 0) return fail("strength {} leaves no step", strength);
  return std::vector<int>(kTimesteps.end() - count, kTimesteps.end());
}

std::array<float, 4> offset_noise(NoiseStream& noise) {
  std::array<float, 4> offsets;
  noise.fill_normal(offsets);
  for (float& offset : offsets) offset *= kOffsetNoise;
  return offsets;
}

std::vector<float> starting_latent(std::span<const float> latent, double alpha, NoiseStream& noise,
                                   const std::array<float, 4>& offsets) {
  std::vector<float> x(latent.size());
  noise.fill_normal(x);
  const double keep = std::sqrt(alpha);
  const double spread = std::sqrt(1.0 - alpha);
  for (std::size_t j = 0; j < x.size(); ++j) {
    const float z = x[j] + offsets[std::min<std::size_t>(j / kLatentPlane, 3)];
    x[j] = static_cast<float>(keep * latent[j] + spread * z);
  }
  return x;
}

void ddim_step(std::span<float> x, std::span<const float> epsilon, double alpha, double alpha_next) {
  const std::size_t n = std::min(x.size(), epsilon.size());
  const double root_alpha = std::sqrt(alpha);
  const double root_rest = std::sqrt(1.0 - alpha);
  const double root_next = std::sqrt(alpha_next);
  const double root_next_rest = std::sqrt(1.0 - alpha_next);
  for (std::size_t j = 0; j < n; ++j) {
    const double e = epsilon[j];
    x[j] = static_cast<float>(root_next_rest * e + root_next * (x[j] - root_rest * e) / root_alpha);
  }
}

}  // namespace lumaret::ai::diffusion
