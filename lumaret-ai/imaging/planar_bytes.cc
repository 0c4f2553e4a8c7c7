#include "lumaret-ai/imaging/planar_bytes.h"

#include <cassert>

#include "lumaret-ai/imaging/vector_clones.h"

namespace lumaret::ai {
namespace {

LUMARET_VECTOR_CLONES
void scaled(const float* __restrict in, float scale, std::uint8_t* __restrict out, std::size_t count) {
  in_blocks(count, [&](std::size_t i) { out[i] = to_byte(in[i] * scale); });
}

LUMARET_VECTOR_CLONES
void interleaved(const float* __restrict r, const float* __restrict g, const float* __restrict b, float scale,
                 std::uint8_t* __restrict out, std::size_t pixels) {
  in_blocks(pixels, [&](std::size_t p) {
    out[3 * p] = to_byte(r[p] * scale);
    out[3 * p + 1] = to_byte(g[p] * scale);
    out[3 * p + 2] = to_byte(b[p] * scale);
  });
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
