#include "lumaret-ai/generative/expand_steps.h"

#include <algorithm>
#include <cmath>

#include "lumaret-ai/runtime/coreml.h"

namespace lumaret::ai::expand {

Result<std::vector<float>> decode_embeddings(std::span<const std::uint8_t> bytes) {
  const std::size_t count = bytes.size() / 2;
  if (count != kEmbeddingValues) return fail("prompt embeddings of {} values", count);
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i)
    values[i] = coreml::widen_half(static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
  return values;
}

std::vector<float> sinusoid(std::size_t dimension, float value) {
  const std::size_t half = dimension / 2;
  std::vector<float> out(2 * half);
  for (std::size_t i = 0; i < half; ++i) {
    const auto frequency =
        static_cast<float>(std::exp(-std::log(10000.0) * static_cast<double>(i) / static_cast<double>(half)));
    const float angle = value * frequency;
    out[i] = std::cos(angle);
    out[half + i] = std::sin(angle);
  }
  return out;
}

std::vector<float> time_embedding() {
  // Original size, crop offset and target size of the 1024×1024 canvas.
  std::vector<float> row;
  for (float v : {1024.0f, 1024.0f, 0.0f, 0.0f, 1024.0f, 1024.0f}) {
    const auto part = sinusoid(256, v);
    row.insert(row.end(), part.begin(), part.end());
  }
  std::vector<float> both(row);
  both.insert(both.end(), row.begin(), row.end());
  return both;
}

Schedule schedule(std::size_t steps, std::span<const double> alpha_bar) {
  Schedule s;
  const std::size_t stride = 1000 / steps;
  for (std::size_t i = 0; i < steps; ++i) {
    const auto t = static_cast<std::uint32_t>(std::min<std::size_t>((steps - 1 - i) * stride + 1, 999));
    s.timesteps.push_back(t);
    s.sigmas.push_back(static_cast<float>(std::sqrt((1.0 - alpha_bar[t]) / alpha_bar[t])));
  }
  s.sigmas.push_back(0.0f);
  return s;
}

bool from_noise(float strength) { return strength >= 0.999f; }

std::size_t kept_steps(float strength, std::size_t steps) {
  const float s = std::isnan(strength) ? 0.0f : std::max(strength, 0.0f);
  const float product = s * static_cast<float>(steps);
  const std::size_t k =
      product >= static_cast<float>(steps) ? steps : static_cast<std::size_t>(product);
  return k == 0 ? 1 : k;
}

Schedule tail(const Schedule& full, std::size_t k) {
  return {std::vector<std::uint32_t>(full.timesteps.end() - static_cast<std::ptrdiff_t>(k), full.timesteps.end()),
          std::vector<float>(full.sigmas.end() - static_cast<std::ptrdiff_t>(k + 1), full.sigmas.end())};
}

std::vector<float> canvas_planes(std::span<const std::uint8_t> canvas, std::span<const std::uint8_t> mask) {
  std::vector<float> planes(3 * kPixels, 0.0f);
  for (std::size_t p = 0; p < kPixels; ++p) {
    if (!mask.empty() && mask[p] >= 128) continue;
    for (std::size_t c = 0; c < 3; ++c)
      planes[c * kPixels + p] = static_cast<float>(canvas[3 * p + c]) / 127.5f - 1.0f;
  }
  return planes;
}

std::vector<float> latent_mask(std::span<const std::uint8_t> mask) {
  std::vector<float> cells(kLatentSide * kLatentSide);
  for (std::size_t y = 0; y < kLatentSide; ++y)
    for (std::size_t x = 0; x < kLatentSide; ++x)
      cells[y * kLatentSide + x] = mask[8 * y * kSide + 8 * x] >= 128 ? 1.0f : 0.0f;
  return cells;
}

}  // namespace lumaret::ai::expand
