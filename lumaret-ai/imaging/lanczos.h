// Lanczos-3 resampling of 8-bit RGB pictures straight into planar float
// tensors. Separable (rows first, then columns), with the weights of every
// output column and row computed once per call; when shrinking, the filter
// is widened by the scale so every input pixel contributes. The work is
// spread over the cores in bands of rows, and a picture may be fed as its
// bytes arrive, so that most of it is resampled before its last byte came.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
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

// The same resize, fed with the picture's bytes in order, in pieces of any
// size; bands of rows are resampled on worker threads while the next bytes
// are awaited. The output is the one resize_planar gives, to the bit.
class LanczosStream {
 public:
  // Fails as resize_planar does on the sizes; `out` must outlive finish().
  static Result<LanczosStream> start(std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
                                     std::uint32_t out_height, const ChannelMap& map, std::span<float> out);
  LanczosStream(LanczosStream&&) noexcept;
  LanczosStream& operator=(LanczosStream&&) noexcept;
  ~LanczosStream();  // stops and joins its workers

  // The picture's next bytes, copied; past width × height × 3 they are
  // ignored. Waits only when the rows in flight would pass a bound of
  // memory (a very tall picture), until the workers caught up.
  void feed(std::span<const std::uint8_t> bytes);
  // Waits for the workers; then `out` holds the resized picture. Fails, with
  // "rgb buffer does not match {}×{}", when fewer bytes than the picture came.
  Status finish();

  struct State;

 private:
  // Bands of a picture held whole are read in place.
  friend Status resize_planar(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t, std::uint32_t,
                              std::uint32_t, const ChannelMap&, std::span<float>);
  static Result<LanczosStream> start(std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
                                     std::uint32_t out_height, const ChannelMap& map, std::span<float> out,
                                     std::size_t threads);
  explicit LanczosStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lumaret::ai
