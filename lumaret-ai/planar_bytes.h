// Model pictures back to pixels: planar float R, G, B to interleaved bytes,
// with one rounding rule for every model that returns a picture.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumaret::ai {

// Three planes of n values each (n = planar.size() / 3) to n RGB pixels:
// v × scale in float, rounded half away from zero, clamped to 0 … 255; NaN
// gives 0. Scale 255 suits pictures in 0 … 1, scale 1 pictures in 0 … 255.
std::vector<std::uint8_t> planar_to_bytes(std::span<const float> planar, float scale);

}  // namespace lumaret::ai
