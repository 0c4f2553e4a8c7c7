// The noise source shared by the diffusion remover and generative expand: a
// seed derived from the request's content, the xorshift64* stream, standard
// normals drawn pairwise, and the table of cumulative noise coefficients.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

namespace lumaret::ai::diffusion {

// The generator state for a request: 64-bit FNV-1a over every 97th picture
// byte (from the first) and every 31st mask byte, then, unless `seed` is 0,
// the seed's four bytes least significant first; the lowest bit is set so the
// state is never 0.
std::uint64_t content_seed(std::span<const std::uint8_t> picture, std::span<const std::uint8_t> mask,
                           std::uint32_t seed);

// xorshift64* with uniform and standard-normal draws.
class NoiseStream {
 public:
  // `state` must not be 0 (content_seed never gives 0).
  explicit NoiseStream(std::uint64_t state) : state_(state) {}

  std::uint64_t state() const { return state_; }
  // The next 64-bit output.
  std::uint64_t next();
  // ((next() >> 11) + 0.5) × 2^-53: strictly between 0 and 1.
  double uniform();
  // Box–Muller from uniform u1 then u2: (r cos θ, r sin θ) with
  // r = √(−2 ln u1), θ = 2π u2, each rounded to float.
  std::pair<float, float> normal_pair();
  // Fills `out` pairwise: even positions draw a fresh pair and take its first
  // number, odd ones its second; an odd length drops the last second number.
  void fill_normal(std::span<float> out);

 private:
  std::uint64_t state_;
};

inline constexpr int kTrainingSteps = 1000;

// ᾱ[i] = ∏_{j≤i} (1 − β[j]) in double precision, √β[j] running linearly from
// √0.00085 to √0.012 over the 1000 training timesteps.
const std::array<double, kTrainingSteps>& alphas_cumprod();

}  // namespace lumaret::ai::diffusion
