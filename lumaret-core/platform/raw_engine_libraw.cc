// The RAW engine on LibRaw. What the platform settings become here:
//   scale factor      the output size, native × scale rounded; the reduction
//                     from LibRaw's output is an area average in linear light
//   draft mode        LibRaw's half-size decode (one pixel per CFA block)
//   orientation       1 only: pixels stay in the sensor's order (no flip)
//   gamut mapping, boost, extended range, lens correction, the four detail
//   amounts           recorded and logged; LibRaw has none of them: its output
//                     is linear, unboosted, clipped at white, uncorrected, and
//                     neither denoised, sharpened nor moiré-filtered, which is
//                     what the decoder asks for in every case but the detail
//                     defaults of a sized decode.
// Colour: the camera's as-shot white balance (LibRaw's daylight when the file
// has none) and colour matrix into linear sRGB, no auto-brightening, gamma 1.
#include <libraw/libraw.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "lumaret-core/color_temperature.h"
#include "lumaret-core/log.h"
#include "lumaret-core/platform/raw_engine.h"

namespace lumaret::core::platform {
namespace {

spdlog::logger& logger() { return log::get("lumaret_core::raw_engine"); }

void quiet_data_error(void*, const char* file, const int offset) {
  logger().warn("LibRaw data error in {} at {}", file ? file : "?", offset);
}

struct Settings {
  float scale = 1;
  bool draft = false;
  std::optional<bool> gamut_mapping;
  std::optional<float> boost;
  std::optional<float> extended_range;
  std::optional<bool> lens_correction;
  std::uint32_t orientation = kOrientationUp;
  std::optional<float> luminance_noise_reduction;
  std::optional<float> color_noise_reduction;
  std::optional<float> sharpness;
  std::optional<float> moire_reduction;
};

template <class T>
std::string shown(const std::optional<T>& value) {
  return value ? fmt::format("{}", *value) : std::string("default");
}

// How one axis of the output grid takes from LibRaw's pixels: output cell j
// averages the source cells its footprint [j, j+1) × ratio overlaps.
struct Taps {
  std::vector<std::uint32_t> first;   // per output cell: first source cell
  std::vector<std::uint32_t> offset;  // per output cell: start in weights (one more at the end)
  std::vector<float> weights;
};

Taps area_taps(std::uint32_t source, std::uint32_t target, std::uint32_t begin, std::uint32_t end) {
  Taps taps;
  const double ratio = static_cast<double>(source) / target;
  for (std::uint32_t j = begin; j < end; ++j) {
    const double lo = j * ratio, hi = std::min((j + 1) * ratio, static_cast<double>(source));
    auto k = static_cast<std::uint32_t>(lo);
    taps.first.push_back(k);
    taps.offset.push_back(static_cast<std::uint32_t>(taps.weights.size()));
    for (; k < source && k < hi; ++k) {
      const double overlap = std::min<double>(k + 1, hi) - std::max<double>(k, lo);
      taps.weights.push_back(static_cast<float>(overlap / (hi - lo)));
    }
  }
  taps.offset.push_back(static_cast<std::uint32_t>(taps.weights.size()));
  return taps;
}

class LibRawImage final : public RawImage {
 public:
  LibRawImage(const LibRaw& raw, Rect extent) : raw_(raw), extent_(extent) {}
  Rect extent() const override { return extent_; }

  // LibRaw's processed picture: 16-bit linear RGB(+unused) per pixel.
  const std::uint16_t (*pixels() const)[4] { return raw_.imgdata.image; }
  std::uint32_t source_width() const { return raw_.imgdata.sizes.iwidth; }
  std::uint32_t source_height() const { return raw_.imgdata.sizes.iheight; }

 private:
  const LibRaw& raw_;
  Rect extent_;
};

class LibRawFilter final : public RawFilter {
 public:
  explicit LibRawFilter(std::unique_ptr<LibRaw> raw) : raw_(std::move(raw)) {
    const auto& sizes = raw_->imgdata.sizes;
    native_ = {static_cast<double>(sizes.width), static_cast<double>(sizes.height)};
    // Non-square sensor pixels are stretched to square ones by LibRaw.
    if (sizes.pixel_aspect > 0 && sizes.pixel_aspect < 1) native_.height = std::round(sizes.height / sizes.pixel_aspect);
    if (sizes.pixel_aspect > 1) native_.width = std::round(sizes.width * sizes.pixel_aspect);
  }

  Size native_size() override { return native_; }
  void set_scale_factor(float scale) override { settings_.scale = scale; }
  void set_draft_mode_enabled(bool enabled) override { settings_.draft = enabled; }
  void set_gamut_mapping_enabled(bool enabled) override { settings_.gamut_mapping = enabled; }
  void set_boost_amount(float amount) override { settings_.boost = amount; }
  void set_extended_dynamic_range_amount(float amount) override { settings_.extended_range = amount; }
  void set_lens_correction_enabled(bool enabled) override { settings_.lens_correction = enabled; }
  void set_orientation(std::uint32_t orientation) override { settings_.orientation = orientation; }
  void set_luminance_noise_reduction_amount(float amount) override { settings_.luminance_noise_reduction = amount; }
  void set_color_noise_reduction_amount(float amount) override { settings_.color_noise_reduction = amount; }
  void set_sharpness_amount(float amount) override { settings_.sharpness = amount; }
  void set_moire_reduction_amount(float amount) override { settings_.moire_reduction = amount; }

  std::unique_ptr<RawImage> output_image() override {
    if (settings_.orientation != kOrientationUp) {
      logger().warn("orientation {} is not supported; only 1 (as stored)", settings_.orientation);
      return nullptr;
    }
    logger().debug(
        "decode: scale {} draft {} gamut mapping {} boost {} extended range {} lens correction {} "
        "noise reduction {}/{} sharpness {} moiré {}",
        settings_.scale, settings_.draft, shown(settings_.gamut_mapping), shown(settings_.boost),
        shown(settings_.extended_range), shown(settings_.lens_correction), shown(settings_.luminance_noise_reduction),
        shown(settings_.color_noise_reduction), shown(settings_.sharpness), shown(settings_.moire_reduction));
    const double width = std::round(native_.width * settings_.scale);
    const double height = std::round(native_.height * settings_.scale);
    auto& params = raw_->imgdata.params;
    params.half_size = settings_.draft ? 1 : 0;
    params.use_camera_wb = 1;
    params.output_color = 1;  // sRGB primaries
    params.output_bps = 16;
    params.gamm[0] = params.gamm[1] = 1.0;
    params.no_auto_bright = 1;
    params.user_flip = 0;
    if (!(width >= 1 && height >= 1)) return std::make_unique<LibRawImage>(*raw_, Rect{0, 0, width, height});
    if (!decoded_) {
      if (const int status = raw_->unpack(); status != LIBRAW_SUCCESS) {
        logger().warn("LibRaw unpack: {}", libraw_strerror(status));
        return nullptr;
      }
      if (const int status = raw_->dcraw_process(); status != LIBRAW_SUCCESS) {
        logger().warn("LibRaw processing: {}", libraw_strerror(status));
        return nullptr;
      }
      decoded_ = true;
    }
    if (!raw_->imgdata.image || raw_->imgdata.sizes.iwidth == 0 || raw_->imgdata.sizes.iheight == 0) return nullptr;
    return std::make_unique<LibRawImage>(*raw_, Rect{0, 0, width, height});
  }

  float neutral_temperature() override { return neutral() ? static_cast<float>(neutral()->kelvin) : NAN; }
  float neutral_tint() override { return neutral() ? static_cast<float>(neutral()->tint) : NAN; }

 private:
  // The scene's white in linear sRGB is what the camera recorded for a
  // neutral object (the reciprocal of its as-shot multipliers) through the
  // camera's colour matrix; pre_mul undoes the daylight balance built into rgb_cam.
  const std::optional<TemperatureTint>& neutral() {
    if (neutral_computed_) return neutral_;
    neutral_computed_ = true;
    const auto& color = raw_->imgdata.color;
    if (raw_->imgdata.idata.colors != 3) return neutral_;
    if (!holds_as_shot_white()) return neutral_;
    double camera[3];
    for (int c = 0; c < 3; ++c) {
      if (!(color.cam_mul[c] > 0) || !(color.pre_mul[c] > 0) || !std::isfinite(color.cam_mul[c])) return neutral_;
      camera[c] = color.pre_mul[c] / color.cam_mul[c];
    }
    double rgb[3];
    for (int i = 0; i < 3; ++i)
      rgb[i] = color.rgb_cam[i][0] * camera[0] + color.rgb_cam[i][1] * camera[1] + color.rgb_cam[i][2] * camera[2];
    const auto xy = chromaticity_of_linear_srgb(rgb[0], rgb[1], rgb[2]);
    if (xy) neutral_ = temperature_tint_from_xy(xy->x, xy->y);
    return neutral_;
  }

  bool holds_as_shot_white() const {
    const auto& color = raw_->imgdata.color;
    // LibRaw 0.20 fills the DNG neutral's values but not the flag that says they were parsed.
    return core::holds_as_shot_white(color.dng_levels.asshotneutral, color.cam_mul);
  }

  std::unique_ptr<LibRaw> raw_;
  Size native_;
  Settings settings_;
  bool decoded_ = false;
  bool neutral_computed_ = false;
  std::optional<TemperatureTint> neutral_;
};

class LibRawContext final : public RenderContext {
 public:
  void render_rgbaf(const RawImage& image, float* bitmap, std::size_t row_bytes, Rect bounds) override {
    const auto& source = dynamic_cast<const LibRawImage&>(image);
    const Rect extent = source.extent();
    const auto ew = static_cast<std::int64_t>(extent.width), eh = static_cast<std::int64_t>(extent.height);
    const auto bw = std::llround(bounds.width), bh = std::llround(bounds.height);
    // Bitmap row 0 is the top of the bounds; extent rows are counted from the top here.
    const std::int64_t left = std::llround(bounds.x - extent.x);
    const std::int64_t top = eh - std::llround(bounds.y - extent.y) - bh;
    const std::int64_t col0 = std::max<std::int64_t>(left, 0), col1 = std::min<std::int64_t>(left + bw, ew);
    const std::int64_t row0 = std::max<std::int64_t>(top, 0), row1 = std::min<std::int64_t>(top + bh, eh);
    if (col0 >= col1 || row0 >= row1) return;

    const auto* pixels = source.pixels();
    const std::uint32_t sw = source.source_width(), sh = source.source_height();
    constexpr float unit = 1.0f / 65535.0f;
    const auto out_row = [&](std::int64_t row) {
      return reinterpret_cast<float*>(reinterpret_cast<char*>(bitmap) + (row - top) * row_bytes) + (col0 - left) * 4;
    };

    if (sw == ew && sh == eh) {
      for (std::int64_t row = row0; row < row1; ++row) {
        float* out = out_row(row);
        const auto* in = pixels + row * sw + col0;
        for (std::int64_t col = col0; col < col1; ++col, ++in, out += 4) {
          out[0] = (*in)[0] * unit;
          out[1] = (*in)[1] * unit;
          out[2] = (*in)[2] * unit;
          out[3] = 1.0f;
        }
      }
      return;
    }

    const Taps across = area_taps(sw, static_cast<std::uint32_t>(ew), static_cast<std::uint32_t>(col0),
                                  static_cast<std::uint32_t>(col1));
    const Taps down = area_taps(sh, static_cast<std::uint32_t>(eh), static_cast<std::uint32_t>(row0),
                                static_cast<std::uint32_t>(row1));
    const std::size_t cols = static_cast<std::size_t>(col1 - col0);
    std::vector<float> line(cols * 3), sum(cols * 3);
    for (std::int64_t row = row0; row < row1; ++row) {
      const std::size_t r = static_cast<std::size_t>(row - row0);
      std::fill(sum.begin(), sum.end(), 0.0f);
      for (std::uint32_t t = down.offset[r]; t < down.offset[r + 1]; ++t) {
        const float wy = down.weights[t];
        const auto* in = pixels + std::size_t{down.first[r] + (t - down.offset[r])} * sw;
        for (std::size_t c = 0; c < cols; ++c) {
          float red = 0, green = 0, blue = 0;
          const auto* px = in + across.first[c];
          for (std::uint32_t k = across.offset[c]; k < across.offset[c + 1]; ++k, ++px) {
            const float wx = across.weights[k];
            red += wx * (*px)[0];
            green += wx * (*px)[1];
            blue += wx * (*px)[2];
          }
          sum[3 * c] += wy * red;
          sum[3 * c + 1] += wy * green;
          sum[3 * c + 2] += wy * blue;
        }
      }
      float* out = out_row(row);
      for (std::size_t c = 0; c < cols; ++c, out += 4) {
        out[0] = sum[3 * c] * unit;
        out[1] = sum[3 * c + 1] * unit;
        out[2] = sum[3 * c + 2] * unit;
        out[3] = 1.0f;
      }
    }
  }
};

// A descriptor of the regular file at `path`, or -1. A path with a NUL names no
// file; a FIFO or device could block the helper forever, so the open never waits
// and only a regular file is kept.
int open_regular(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    logger().info("a RAW path with a NUL byte names no file");
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    logger().info("cannot open {}: {}", path, std::strerror(errno));
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    logger().info("{} is not a regular file", path);
    ::close(fd);
    return -1;
  }
  return fd;
}

class LibRawPlatform final : public RawPlatform {
 public:
  std::unique_ptr<RawFilter> filter_with_image_url(const std::string& path) override {
    std::unique_ptr<LibRaw> raw;
    try {
      raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    } catch (const std::bad_alloc&) {
      logger().warn("no memory for a LibRaw decoder");
      return nullptr;
    }
    raw->set_dataerror_handler(quiet_data_error, nullptr);
    const int fd = open_regular(path);
    if (fd < 0) return nullptr;
    // LibRaw opens by name only: through the descriptor's own link it opens the file
    // checked above, whatever the path names by now.
    const int status = raw->open_file(fmt::format("/proc/self/fd/{}", fd).c_str());
    ::close(fd);
    if (status != LIBRAW_SUCCESS) {
      logger().info("LibRaw cannot open {}: {}", path, libraw_strerror(status));
      return nullptr;
    }
    return std::make_unique<LibRawFilter>(std::move(raw));
  }

  std::unique_ptr<RenderContext> make_context() override { return std::make_unique<LibRawContext>(); }
};

}  // namespace

RawPlatform& default_raw_platform() {
  static LibRawPlatform platform;
  return platform;
}

std::string raw_engine_name() { return fmt::format("LibRaw {}", LibRaw::version()); }

}  // namespace lumaret::core::platform
