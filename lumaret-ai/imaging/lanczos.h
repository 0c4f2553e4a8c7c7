// Lanczos-3 resampling of 8-bit RGB pictures straight into planar float
// tensors. Separable (rows first, then columns), with the weights of every
// output column and row computed once per call; when shrinking, the filter
// is widened by the scale so every input pixel contributes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "lumaret-core/result.h"

namespace lumaret::ai {

// out = value × scale[c] + offset[c] for the resampled 0..255 value of
// channel c (clamped to that range, as an 8-bit resize would).
struct ChannelMap {
  std::array<float, 3> scale{1, 1, 1};
  std::array<float, 3> offset{0, 0, 0};
};

// The largest side accepted, far above any real picture: the weight tables
// grow with the sides, not with the pixel count.
inline constexpr std::uint32_t kMaxResizeSide = 1u << 20;

// Resizes `rgb` (width × height pixels, R, G, B interleaved, rows top to
// bottom; at least width × height × 3 bytes) to out_width × out_height and
// writes three planes (R, G, B) of out_width × out_height floats into `out`,
// which must hold exactly that many values. Fails on an empty picture or
// target, a side over kMaxResizeSide, or buffers of the wrong size.
Status resize_planar(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                     std::uint32_t out_width, std::uint32_t out_height, const ChannelMap& map,
                     std::span<float> out);

}  // namespace lumaret::ai
