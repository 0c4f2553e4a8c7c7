// The remover's sampler arithmetic, free of models: picture and mask
// conversions, the strength-to-steps rule, the noised starting latent and the
// DDIM-style update. Latents are 4 planar channels of 64 × 64.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "lumaret-ai/generative/diffusion_noise.h"
#include "lumaret-ai/protocol/model_inputs.h"
#include "lumaret-core/result.h"

namespace lumaret::ai::diffusion {

inline constexpr std::size_t kSide = model_inputs::kRemovalSide;
inline constexpr std::size_t kPictureBytes = kSide * kSide * 3;
inline constexpr std::size_t kMaskBytes = kSide * kSide;
inline constexpr std::size_t kLatentSide = 64;
inline constexpr std::size_t kLatentPlane = kLatentSide * kLatentSide;
inline constexpr std::size_t kLatentValues = 4 * kLatentPlane;
inline constexpr std::array<int, 10> kTimesteps{900, 800, 700, 600, 500, 400, 300, 200, 100, 0};
inline constexpr float kOffsetNoise = 0.0357f;

// Planar R, G, B of 3 × 512 × 512 values v / 127.5 − 1: the whole picture,
// and the same with every masked pixel (mask byte ≠ 0) set to 0 in all planes.
struct PlanarPictures {
  std::vector<float> full;
  std::vector<float> masked;
};
PlanarPictures planar_pictures(std::span<const std::uint8_t> picture, std::span<const std::uint8_t> mask);

// 64 × 64 cells: 1 when the mask byte at row 8y + 4, column 8x + 4 is set.
std::vector<float> latent_mask(std::span<const std::uint8_t> mask);

// The last k entries of kTimesteps, k being the integer part of ten times the
// strength clamped to [0, 1]. Fails with "strength {strength} leaves no step"
// (the strength as given) when k is 0.
Result<std::vector<int>> timesteps_for(float strength);

// Channel offsets: two normal pairs, each number × 0.0357 in float.
std::array<float, 4> offset_noise(NoiseStream& noise);

// x_j = √ᾱ latent_j + √(1 − ᾱ) (z_j + offset[j / 4096]) with z drawn pairwise
// from `noise`; double arithmetic, float results. `latent` holds 16384 values.
std::vector<float> starting_latent(std::span<const float> latent, double alpha, NoiseStream& noise,
                                   const std::array<float, 4>& offsets);

// One update from ᾱ to ᾱ′ (1 after the last step) over the first
// min(|ε|, |x|) positions: x = √(1 − ᾱ′) ε + √ᾱ′ (x − √(1 − ᾱ) ε) / √ᾱ.
void ddim_step(std::span<float> x, std::span<const float> epsilon, double alpha, double alpha_next);

}  // namespace lumaret::ai::diffusion
