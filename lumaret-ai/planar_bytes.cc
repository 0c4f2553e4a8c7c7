#include "lumaret-ai/planar_bytes.h"

namespace lumaret::ai {

std::vector<std::uint8_t> planar_to_bytes(std::span<const float> planar, float scale) {
  const std::size_t pixels = planar.size() / 3;
  std::vector<std::uint8_t> bytes(pixels * 3);
  for (std::size_t c = 0; c < 3; ++c) {
    const float* plane = planar.data() + c * pixels;
    for (std::size_t p = 0; p < pixels; ++p) {
      // Halves away from zero: for positive v, v + 0.5 is exact in double and
      // truncation is the floor. The negated test sends NaN to 0.
      const double v = plane[p] * scale;
      bytes[3 * p + c] = !(v > 0.0) ? 0 : v >= 254.5 ? 255 : static_cast<std::uint8_t>(v + 0.5);
    }
  }
  return bytes;
}

}  // namespace lumaret::ai
