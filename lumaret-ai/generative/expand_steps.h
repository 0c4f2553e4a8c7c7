// The arithmetic of generative expand that needs no model: buffer layouts,
// the prompt-embedding file, the Euler schedule and the sinusoidal
// embeddings. Kept apart from the model calls so it is tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lumaret-ai/protocol/model_inputs.h"
#include "lumaret-core/result.h"

namespace lumaret::ai::expand {

inline constexpr std::size_t kSide = model_inputs::kExpandSide;
inline constexpr std::size_t kPixels = kSide * kSide;
inline constexpr std::size_t kCanvasBytes = kPixels * 3;  // RGB
inline constexpr std::size_t kMaskBytes = kPixels;
inline constexpr std::size_t kLatentSide = kSide / 8;
inline constexpr std::size_t kLatentValues = 4 * kLatentSide * kLatentSide;  // 65536

// The stored and current embeddings: four consecutive blocks, rows 0 and 1 of
// the token embeddings [2, 77, 2048], then rows 0 and 1 of the pooled
// embedding [2, 1280]. A prompt replaces blocks 1 and 3.
inline constexpr std::size_t kTokenValues = 77 * 2048;  // 157696
inline constexpr std::size_t kPooledValues = 1280;
inline constexpr std::size_t kEmbeddingValues = 2 * kTokenValues + 2 * kPooledValues;  // 317952
inline constexpr std::size_t kTokenRow1 = kTokenValues;
inline constexpr std::size_t kPooledRow0 = 2 * kTokenValues;
inline constexpr std::size_t kPooledRow1 = kPooledRow0 + kPooledValues;

inline constexpr float kDefaultGuidance = 3.0f;
inline constexpr float kPromptGuidance = 7.5f;  // when EXPAND_GUIDANCE is unusable

// Half floats, least significant byte first, widened exactly; an odd trailing
// byte is ignored. Fails with "prompt embeddings of {n} values" unless there
// are exactly 317952.
Result<std::vector<float>> decode_embeddings(std::span<const std::uint8_t> bytes);

// cos(x·f_i) for i < d/2, then sin(x·f_i), with f_i = 10000^(−i/(d/2)).
std::vector<float> sinusoid(std::size_t dimension, float value);

// "time_emb" [2, 1536]: the size conditioning, the same for both rows.
std::vector<float> time_embedding();

// The timesteps of a run (descending) and their sigmas, one more sigma than
// timesteps, the last 0.
struct Schedule {
  std::vector<std::uint32_t> timesteps;
  std::vector<float> sigmas;
};

// All `steps` timesteps, t_i = min((steps − 1 − i)·(1000 / steps) + 1, 999),
// with σ = √((1 − ᾱ[t]) / ᾱ[t]) from the 1000-entry cumulative noise table.
// REQUIRES: steps > 0.
Schedule schedule(std::size_t steps, std::span<const double> alpha_bar);

// True when a run starts from pure noise (strength 0.999 or more).
bool from_noise(float strength);

// How many of the last steps a run from the encoded canvas keeps: the integer
// part of max(strength, 0)·steps (NaN counts 0), at most `steps`, at least 1.
std::size_t kept_steps(float strength, std::size_t steps);

// The last `k` timesteps and last k + 1 sigmas. REQUIRES: k ≤ steps.
Schedule tail(const Schedule& full, std::size_t k);

// The canvas as planar R, G, B floats v / 127.5 − 1. With a mask, pixels whose
// mask byte is 128 or more are 0 in all planes. REQUIRES: sizes of a
// 1024×1024 canvas and mask (or an empty mask).
std::vector<float> canvas_planes(std::span<const std::uint8_t> canvas, std::span<const std::uint8_t> mask);

// 128×128 cells: 1 where the mask byte at row 8y, column 8x is 128 or more.
std::vector<float> latent_mask(std::span<const std::uint8_t> mask);

}  // namespace lumaret::ai::expand
