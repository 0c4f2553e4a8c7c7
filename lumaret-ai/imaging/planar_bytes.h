// Model outputs back to bytes, with one rounding rule for every model that
// returns a picture or a map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace lumaret::ai {

// v rounded half away from zero and clamped to 0 … 255; NaN gives 0. It has
// no branch and no library call, so loops over it vectorise.
inline std::uint8_t to_byte(float v) {
  const float within = v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f;  // NaN fails both
  const auto whole = static_cast<std::int32_t>(within);
  // The fraction left by truncation is exact.
  return static_cast<std::uint8_t>(whole + (within - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

// out[i] = to_byte(in[i] × scale), the product taken in float.
void scaled_bytes(std::span<const float> in, float scale, std::span<std::uint8_t> out);

// Three planes of n values each (n = planar.size() / 3) to n RGB pixels:
// to_byte(v × scale). Scale 255 suits pictures in 0 … 1, scale 1 pictures
// in 0 … 255.
std::vector<std::uint8_t> planar_to_bytes(std::span<const float> planar, float scale);

// The same for pixels first … first + out.size() / 3 - 1 of the planes, into
// `out` (whole pixels, within the planes).
void planar_to_bytes(std::span<const float> planar, std::size_t first, float scale, std::span<std::uint8_t> out);

// A model's planar picture, kept alive by `owner` (the runtime's output), on
// its way to RGB bytes: made a piece at a time, a reply's first bytes can go
// out before its last are made.
struct PlanarPicture {
  std::shared_ptr<const void> owner;
  std::span<const float> planar;  // R, G, B planes
  float scale = 1.0f;

  std::size_t bytes() const { return planar.size(); }
  // The bytes from `offset` on into `out`; both in whole pixels (multiples of 3).
  void to_bytes(std::size_t offset, std::span<std::uint8_t> out) const {
    planar_to_bytes(planar, offset / 3, scale, out);
  }
  std::vector<std::uint8_t> to_bytes() const { return planar_to_bytes(planar, scale); }
};

}  // namespace lumaret::ai
