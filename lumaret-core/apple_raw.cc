#include "lumaret-core/apple_raw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "lumaret-core/numbers.h"
#include "lumaret-core/platform/pages.h"
#include "lumaret-core/raw_refusal.h"
#include "lumaret-core/utf8.h"

namespace lumaret::core::apple_raw {
namespace {

constexpr float kDefaultExtendedRange = 2.0f;

// The rendering context and colour space shared by every decode. Made once
// and never released: the platform context is costly to create.
struct Engine {
  std::unique_ptr<platform::RenderContext> context;
  std::mutex lock;
};

Engine& engine() {
  static Engine* const shared = new Engine{platform::default_raw_platform().make_context(), {}};
  return *shared;
}

std::unexpected<Error> refuse(const std::string& path, std::string_view reason) {
  return std::unexpected(Error::unsupported_raw(path, raw_refusal::detail(reason)));
}

// An extent side to whole pixels, halves away from zero; nonsense reads as 0.
std::uint32_t whole_pixels(double side) {
  if (!(side > 0)) return 0;
  const double rounded = std::round(side);
  if (rounded >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

// Limits to [0, 1]; NaN, which a region can carry ("nan" is a number), reads as 0.
double clamp01(double v) {
  if (!(v > 0)) return 0;
  return v < 1 ? v : 1;
}

// RGBA to RGB in the same memory, negatives and NaN to 0. Each pixel is read
// whole before its three values are written at or below its own start.
void repack_rgb(float* values, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) {
    const float r = values[4 * i], g = values[4 * i + 1], b = values[4 * i + 2];
    values[3 * i] = r > 0 ? r : 0.0f;
    values[3 * i + 1] = g > 0 ? g : 0.0f;
    values[3 * i + 2] = b > 0 ? b : 0.0f;
  }
}

}  // namespace

FloatBuffer& FloatBuffer::operator=(FloatBuffer&& other) noexcept {
  if (this != &other) {
    platform::unmap(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

FloatBuffer::~FloatBuffer() { platform::unmap(data_, mapped_); }

FloatBuffer FloatBuffer::zeroed(std::size_t count) {
  FloatBuffer buffer;
  if (count == 0 || count > std::numeric_limits<std::size_t>::max() / sizeof(float)) return buffer;
  const std::size_t bytes = count * sizeof(float);
  if (void* start = platform::map_zeroed(bytes)) {
    buffer.data_ = static_cast<float*>(start);
    buffer.size_ = count;
    buffer.mapped_ = bytes;
  }
  return buffer;
}

void FloatBuffer::shrink(std::size_t count) {
  if (count >= size_) return;
  if (count == 0) {
    *this = FloatBuffer();
    return;
  }
  mapped_ = platform::shrink_mapping(data_, mapped_, count * sizeof(float));
  size_ = count;
}

float extended_range_amount() {
  const char* value = std::getenv("LUMARET_APPLE_EDR");
  if (!value || !is_valid_utf8(value)) return kDefaultExtendedRange;
  return parse_decimal<float>(value).value_or(kDefaultExtendedRange);
}

Block block_geometry(std::uint32_t full_width, std::uint32_t full_height, const std::optional<RegionRequest>& region) {
  if (!region) return {0, 0, full_width, full_height};
  const double w = full_width, h = full_height;
  const auto x = static_cast<std::uint32_t>(std::floor(clamp01(region->x) * w));
  const auto y = static_cast<std::uint32_t>(std::floor(clamp01(region->y) * h));
  auto x1 = static_cast<std::uint32_t>(std::ceil(clamp01(region->x + region->width) * w));
  auto y1 = static_cast<std::uint32_t>(std::ceil(clamp01(region->y + region->height) * h));
  x1 = std::max(std::min(x1, full_width), x);
  y1 = std::max(std::min(y1, full_height), y);
  return {x, y, x1 - x, y1 - y};
}

Result<Region> decode_with(platform::RawPlatform& platform, platform::RenderContext& context, std::string_view path_bytes,
                           std::uint32_t max_long_side, bool untouched, const std::optional<RegionRequest>& region) {
  const std::string path = utf8_lossy(path_bytes);
  // No existence check: the engine's own refusal covers a missing file too.
  auto filter = platform.filter_with_image_url(path);
  if (!filter) return refuse(path, raw_refusal::kNotRaw);

  const auto native = filter->native_size();
  const double long_side = std::max(native.width, native.height);
  if (!(long_side > 0)) return refuse(path, raw_refusal::kNoSize);

  const auto scale = static_cast<float>(std::min(static_cast<double>(max_long_side) / long_side, 1.0));
  filter->set_scale_factor(scale);
  filter->set_draft_mode_enabled(scale <= 0.5f);
  filter->set_gamut_mapping_enabled(false);
  filter->set_boost_amount(0);
  filter->set_extended_dynamic_range_amount(extended_range_amount());
  filter->set_lens_correction_enabled(false);
  filter->set_orientation(platform::kOrientationUp);
  if (untouched) {
    filter->set_luminance_noise_reduction_amount(0);
    filter->set_color_noise_reduction_amount(0);
    filter->set_sharpness_amount(0);
    filter->set_moire_reduction_amount(0);
  }

  const auto image = filter->output_image();
  if (!image) return refuse(path, raw_refusal::kNoOutput);
  const auto extent = image->extent();
  const std::uint32_t full_width = whole_pixels(extent.width);
  const std::uint32_t full_height = whole_pixels(extent.height);

  const Block block = block_geometry(full_width, full_height, region);
  if (block.width == 0 || block.height == 0) return refuse(path, raw_refusal::kEmptyOutput);

  const std::size_t pixels = std::size_t{block.width} * block.height;
  // 2^32 × 2^32 pixels would wrap: refuse before calloc sees a small count.
  if (pixels / block.width != block.height || pixels > std::numeric_limits<std::size_t>::max() / 16)
    return refuse(path, fmt::format("a {}×{} picture is too large to render", block.width, block.height));
  auto bitmap = FloatBuffer::zeroed(pixels * 4);
  if (bitmap.size() == 0)
    return refuse(path, fmt::format("cannot allocate {} bytes to render {}×{} pixels", pixels * 16, block.width,
                                    block.height));

  // The engine measures from the bottom edge; blocks are measured from the top.
  const std::uint32_t y1 = block.y + block.height;
  const platform::Rect bounds{extent.x + block.x, extent.y + (static_cast<double>(full_height) - y1),
                              static_cast<double>(block.width), static_cast<double>(block.height)};
  context.render_rgbaf(*image, bitmap.data(), std::size_t{block.width} * 16, bounds);

  repack_rgb(bitmap.data(), pixels);
  bitmap.shrink(pixels * 3);
  return Region{std::move(bitmap), block.width, block.height, block.x, block.y, full_width, full_height};
}

Result<Neutral> neutral_with(platform::RawPlatform& platform, std::string_view path_bytes) {
  const std::string path = utf8_lossy(path_bytes);
  auto filter = platform.filter_with_image_url(path);
  if (!filter) return refuse(path, raw_refusal::kNotRaw);
  const float temperature = filter->neutral_temperature();
  const float tint = filter->neutral_tint();
  if (!(std::isfinite(temperature) && temperature > 1000.0f)) return refuse(path, raw_refusal::kNoWhite);
  return Neutral{temperature, tint};
}

Result<Region> decode_core(std::string_view path, std::uint32_t max_long_side, bool untouched,
                           const std::optional<RegionRequest>& region) {
  Engine& shared = engine();
  std::lock_guard hold(shared.lock);
  return decode_with(platform::default_raw_platform(), *shared.context, path, max_long_side, untouched, region);
}

Result<Neutral> neutral_in_process(std::string_view path) {
  return neutral_with(platform::default_raw_platform(), path);
}

}  // namespace lumaret::core::apple_raw
