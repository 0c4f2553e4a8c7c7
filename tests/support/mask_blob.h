// The bright part of a square one-byte mask, for tests that check where a
// segmenter put its mask and how large it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumaret::test {

// Pixels at or above 128 and their centre (x, y in pixels, from the top left).
struct Blob {
  std::size_t area = 0;
  double cx = 0, cy = 0;
};

inline Blob blob(std::span<const std::uint8_t> bytes, std::size_t side) {
  Blob b;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] >= 128) {
      ++b.area;
      b.cx += i % side + 0.5;
      b.cy += i / side + 0.5;
    }
  if (b.area) b.cx /= b.area, b.cy /= b.area;
  return b;
}

}  // namespace lumaret::test
