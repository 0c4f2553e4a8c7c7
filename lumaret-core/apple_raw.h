// Camera RAW files to linear RGB floats through the platform's RAW engine,
// and a file's as-shot white balance. The decode applies no lens correction,
// gamut mapping, boost or rotation and keeps extended-range values above 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "lumaret-core/error.h"
#include "lumaret-core/platform/raw_engine.h"

namespace lumaret::core::apple_raw {

// An owned float array in its own pages; it shrinks without copying.
class FloatBuffer {
 public:
  FloatBuffer() = default;
  FloatBuffer(FloatBuffer&& other) noexcept { *this = std::move(other); }
  FloatBuffer& operator=(FloatBuffer&& other) noexcept;
  ~FloatBuffer();
  // `count` zeroed floats; empty when the memory cannot be had.
  static FloatBuffer zeroed(std::size_t count);

  float* data() { return data_; }
  const float* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<float> span() { return {data_, size_}; }
  std::span<const float> span() const { return {data_, size_}; }
  // Keeps the first `count` floats (count ≤ size()).
  void shrink(std::size_t count);

 private:
  float* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // bytes
};

// A decoded block of the picture.
struct Region {
  FloatBuffer pixels;  // width × height × 3 floats: rows top down, R G B, every value ≥ 0
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t x = 0;  // top-left corner within the whole picture
  std::uint32_t y = 0;
  std::uint32_t full_width = 0;  // the whole decoded picture
  std::uint32_t full_height = 0;
};

// A part of the picture as fractions of its size, from the top-left corner.
struct RegionRequest {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct Neutral {
  float temperature = 0;  // kelvin
  float tint = 0;
};

// The block a region request covers in a W × H picture (the whole picture
// without a request). Width or height 0 means nothing is covered.
struct Block {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};
Block block_geometry(std::uint32_t full_width, std::uint32_t full_height, const std::optional<RegionRequest>& region);

// Decodes the file at `path` (bytes, read as UTF-8 with invalid sequences
// replaced) so that its longer side is at most `max_long_side` (never
// enlarged), optionally only a region of it at full size. `untouched` turns
// the engine's noise reduction, sharpening and moiré reduction off.
// Uses the process-wide engine, made on first use; one decode at a time.
// Every failure is Error::unsupported_raw naming the path.
Result<Region> decode_core(std::string_view path, std::uint32_t max_long_side, bool untouched,
                           const std::optional<RegionRequest>& region);

// The file's as-shot white balance; an error when there is none.
Result<Neutral> neutral_in_process(std::string_view path);

// The same two operations on a given platform and context, without the
// process-wide engine and its lock.
Result<Region> decode_with(platform::RawPlatform& platform, platform::RenderContext& context, std::string_view path,
                           std::uint32_t max_long_side, bool untouched, const std::optional<RegionRequest>& region);
Result<Neutral> neutral_with(platform::RawPlatform& platform, std::string_view path);

// LUMARET_APPLE_EDR read as a number, 2.0 when unset or unreadable.
float extended_range_amount();

}  // namespace lumaret::core::apple_raw
