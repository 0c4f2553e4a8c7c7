#include "lumaret-ai/generative/diffusion_noise.h"

#include <cmath>
#include <numbers>

namespace lumaret::ai::diffusion {

std::uint64_t content_seed(std::span<const std::uint8_t> picture, std::span<const std::uint8_t> mask,
                           std::uint32_t seed) {
  constexpr std::uint64_t kPrime = 0x100000001b3ull;
  std::uint64_t hash = 0xcbf29ce484222325ull;
  auto mix = [&](std::uint8_t byte) { hash = (hash ^ byte) * kPrime; };
  // Sparse on purpose: seeding must cost next to nothing beside the models.
  for (std::size_t i = 0; i < picture.size(); i += 97) mix(picture[i]);
  for (std::size_t i = 0; i < mask.size(); i += 31) mix(mask[i]);
  if (seed != 0)
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<std::uint8_t>(seed >> shift));
  return hash | 1;
}

std::uint64_t NoiseStream::next() {
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  return state_ * 0x2545F4914F6CDD1Dull;
}

double NoiseStream::uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1p-53; }

std::pair<float, float> NoiseStream::normal_pair() {
  const double u1 = uniform();
  const double u2 = uniform();
  const double r = std::sqrt(-2.0 * std::log(u1));
  const double theta = 2.0 * std::numbers::pi * u2;
  return {static_cast<float>(r * std::cos(theta)), static_cast<float>(r * std::sin(theta))};
}

void NoiseStream::fill_normal(std::span<float> out) {
  for (std::size_t i = 0; i < out.size(); i += 2) {
    const auto [first, second] = normal_pair();
    out[i] = first;
    if (i + 1 < out.size()) out[i + 1] = second;
  }
}

const std::array<double, kTrainingSteps>& alphas_cumprod() {
  static const std::array<double, kTrainingSteps> table = [] {
    std::array<double, kTrainingSteps> alphas{};
    double product = 1.0;
    for (int j = 0; j < kTrainingSteps; ++j) {
      const double root_beta = 0.0291547594742265 + j * 0.08038975202680673 / 999;
      product *= 1.0 - root_beta * root_beta;
      alphas[j] = product;
    }
    return alphas;
  }();
  return table;
}

}  // namespace lumaret::ai::diffusion
