#include "lumaret-ai/planar_bytes.h"

#include <cassert>

#include "lumaret-ai/vector_clones.h"

namespace lumaret::ai {
namespace {

// Whole blocks of a fixed length vectorise under the compiler's cheapest
// cost model, which refuses loops that would need a scalar remainder.
constexpr std::size_t kBlock = 32;

LUMARET_VECTOR_CLONES
void scaled(const float* __restrict in, float scale, std::uint8_t* __restrict out, std::size_t count) {
  std::size_t i = 0;
  for (; i + kBlock <= count; i += kBlock)
    for (std::size_t j = i; j < i + kBlock; ++j) out[j] = to_byte(in[j] * scale);
  for (; i < count; ++i) out[i] = to_byte(in[i] * scale);
}

LUMARET_VECTOR_CLONES
void interleaved(const float* __restrict r, const float* __restrict g, const float* __restrict b, float scale,
                 std::uint8_t* __restrict out, std::size_t pixels) {
  auto pixel = [&](std::size_t p) {
    out[3 * p] = to_byte(r[p] * scale);
    out[3 * p + 1] = to_byte(g[p] * scale);
    out[3 * p + 2] = to_byte(b[p] * scale);
  };
  std::size_t p = 0;
  for (; p + kBlock <= pixels; p += kBlock)
    for (std::size_t q = p; q < p + kBlock; ++q) pixel(q);
  for (; p < pixels; ++p) pixel(p);
}

}  // namespace

void scaled_bytes(std::span<const float> in, float scale, std::span<std::uint8_t> out) {
  assert(out.size() == in.size());
  if (!in.empty()) scaled(in.data(), scale, out.data(), in.size());
}

std::vector<std::uint8_t> planar_to_bytes(std::span<const float> planar, float scale) {
  const std::size_t pixels = planar.size() / 3;
  std::vector<std::uint8_t> bytes(pixels * 3);
  if (pixels > 0)
    interleaved(planar.data(), planar.data() + pixels, planar.data() + 2 * pixels, scale, bytes.data(), pixels);
  return bytes;
}

}  // namespace lumaret::ai
