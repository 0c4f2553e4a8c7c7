// The camera-RAW engine seam: the few operations of the platform's RAW filter
// and rendering context that the apple_raw decoder calls, by their meaning on
// the platform. Coordinates are the engine's: a picture's extent and render
// bounds are measured from its bottom-left corner, y upwards.
//
// A backend provides its name (raw_engine_name) and, for one file:
//   - a filter (or none when the engine cannot read the file) with the native
//     size, the settings below, an output image and the as-shot white balance;
//   - a rendering context that renders a rectangle of an output image into a
//     caller-owned RGBA float bitmap in extended linear sRGB, first bitmap row
//     at the top of the rectangle, leaving pixels outside the image untouched.
// Backends: LibRaw (raw_engine_libraw.cc). A test may substitute its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lumaret::core::platform {

struct Size {
  double width = 0;
  double height = 0;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Picture orientation codes as image files store them; 1 is up (as stored).
inline constexpr std::uint32_t kOrientationUp = 1;

// A filter's rendered picture, valid while the filter lives.
class RawImage {
 public:
  virtual ~RawImage() = default;
  virtual Rect extent() const = 0;
};

class RawFilter {
 public:
  virtual ~RawFilter() = default;

  virtual Size native_size() = 0;
  virtual void set_scale_factor(float scale) = 0;
  virtual void set_draft_mode_enabled(bool enabled) = 0;
  virtual void set_gamut_mapping_enabled(bool enabled) = 0;
  virtual void set_boost_amount(float amount) = 0;
  virtual void set_extended_dynamic_range_amount(float amount) = 0;
  virtual void set_lens_correction_enabled(bool enabled) = 0;
  virtual void set_orientation(std::uint32_t orientation) = 0;
  virtual void set_luminance_noise_reduction_amount(float amount) = 0;
  virtual void set_color_noise_reduction_amount(float amount) = 0;
  virtual void set_sharpness_amount(float amount) = 0;
  virtual void set_moire_reduction_amount(float amount) = 0;

  // The picture with the settings made so far; null when the engine has none.
  virtual std::unique_ptr<RawImage> output_image() = 0;

  // The as-shot white balance: correlated colour temperature in kelvin and
  // tint; NaN when the file has none.
  virtual float neutral_temperature() = 0;
  virtual float neutral_tint() = 0;
};

// A rendering context with its colour space (extended linear sRGB).
class RenderContext {
 public:
  virtual ~RenderContext() = default;
  // Renders `bounds` of `image` as four 32-bit floats per pixel (R, G, B, A)
  // into `bitmap`, `row_bytes` apart, bounds.height rows from the top down.
  virtual void render_rgbaf(const RawImage& image, float* bitmap, std::size_t row_bytes, Rect bounds) = 0;
};

class RawPlatform {
 public:
  virtual ~RawPlatform() = default;
  // A filter for the file at `path` (UTF-8), or null when the engine cannot read it.
  // Null without blocking for a path with a NUL byte or anything but a regular file
  // (a FIFO, a device, a directory); the filter reads the very file that was checked.
  virtual std::unique_ptr<RawFilter> filter_with_image_url(const std::string& path) = 0;
  // The default context of the platform with the extended linear sRGB colour space.
  virtual std::unique_ptr<RenderContext> make_context() = 0;
};

// The backend linked into this build; lives for the process.
RawPlatform& default_raw_platform();
// What that backend decodes with, for people: "Core Image", "LibRaw 0.20.2".
std::string raw_engine_name();

}  // namespace lumaret::core::platform
