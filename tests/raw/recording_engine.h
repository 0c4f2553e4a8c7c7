// A RAW engine that records every call the decoder makes, in order, and
// renders a picture the test describes, so the decoder's own arithmetic (scale,
// settings, geometry, the bottom-origin flip, the repack) can be checked exactly.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lumaret-core/platform/raw_engine.h"

namespace lumaret::test {

namespace platform = core::platform;

struct EngineScript {
  bool has_filter = true;
  platform::Size native{6000, 4000};
  bool has_output = true;
  // The output image's extent; by default native × scale factor.
  std::function<platform::Rect(float scale)> extent = nullptr;
  // The value of channel c of the pixel at engine coordinates (x, y), y upwards.
  std::function<float(double x, double y, int c)> pixel = [](double, double, int) { return 0.5f; };
  float temperature = 5000;
  float tint = 10;
};

class RecordingPlatform final : public platform::RawPlatform, public platform::RenderContext {
 public:
  explicit RecordingPlatform(EngineScript script = {}) : script_(std::move(script)) {}

  std::vector<std::string> calls;

  std::unique_ptr<platform::RawFilter> filter_with_image_url(const std::string& path) override;
  std::unique_ptr<platform::RenderContext> make_context() override { return nullptr; }
  void render_rgbaf(const platform::RawImage& image, float* bitmap, std::size_t row_bytes,
                    platform::Rect bounds) override;

  const EngineScript& script() const { return script_; }

 private:
  EngineScript script_;
};

namespace detail {

class Image final : public platform::RawImage {
 public:
  explicit Image(platform::Rect extent) : extent_(extent) {}
  platform::Rect extent() const override { return extent_; }

 private:
  platform::Rect extent_;
};

class Filter final : public platform::RawFilter {
 public:
  explicit Filter(RecordingPlatform& owner) : owner_(owner) {}
  platform::Size native_size() override {
    record("native_size");
    return owner_.script().native;
  }
  void set_scale_factor(float v) override {
    scale_ = v;
    record(fmt::format("scale_factor {}", v));
  }
  void set_draft_mode_enabled(bool v) override { record(fmt::format("draft_mode {}", v)); }
  void set_gamut_mapping_enabled(bool v) override { record(fmt::format("gamut_mapping {}", v)); }
  void set_boost_amount(float v) override { record(fmt::format("boost {}", v)); }
  void set_extended_dynamic_range_amount(float v) override { record(fmt::format("extended_range {}", v)); }
  void set_lens_correction_enabled(bool v) override { record(fmt::format("lens_correction {}", v)); }
  void set_orientation(std::uint32_t v) override { record(fmt::format("orientation {}", v)); }
  void set_luminance_noise_reduction_amount(float v) override { record(fmt::format("luminance_noise {}", v)); }
  void set_color_noise_reduction_amount(float v) override { record(fmt::format("color_noise {}", v)); }
  void set_sharpness_amount(float v) override { record(fmt::format("sharpness {}", v)); }
  void set_moire_reduction_amount(float v) override { record(fmt::format("moire {}", v)); }
  std::unique_ptr<platform::RawImage> output_image() override {
    record("output_image");
    if (!owner_.script().has_output) return nullptr;
    const auto& native = owner_.script().native;
    const platform::Rect extent = owner_.script().extent ? owner_.script().extent(scale_)
                                                         : platform::Rect{0, 0, native.width * scale_, native.height * scale_};
    return std::make_unique<Image>(extent);
  }
  float neutral_temperature() override {
    record("neutral_temperature");
    return owner_.script().temperature;
  }
  float neutral_tint() override {
    record("neutral_tint");
    return owner_.script().tint;
  }

 private:
  void record(std::string call) { owner_.calls.push_back(std::move(call)); }
  RecordingPlatform& owner_;
  float scale_ = 1;
};

}  // namespace detail

inline std::unique_ptr<platform::RawFilter> RecordingPlatform::filter_with_image_url(const std::string& path) {
  calls.push_back("open " + path);
  if (!script_.has_filter) return nullptr;
  return std::make_unique<detail::Filter>(*this);
}

// Fills the bitmap the way the platform does: first row at the top of the bounds.
inline void RecordingPlatform::render_rgbaf(const platform::RawImage& image, float* bitmap, std::size_t row_bytes,
                                            platform::Rect bounds) {
  const auto extent = image.extent();
  calls.push_back(fmt::format("render extent {} {} {} {} bounds {} {} {} {} row_bytes {}", extent.x, extent.y,
                              extent.width, extent.height, bounds.x, bounds.y, bounds.width, bounds.height, row_bytes));
  const auto rows = static_cast<std::size_t>(bounds.height), cols = static_cast<std::size_t>(bounds.width);
  for (std::size_t r = 0; r < rows; ++r) {
    auto* row = reinterpret_cast<float*>(reinterpret_cast<char*>(bitmap) + r * row_bytes);
    const double y = bounds.y + bounds.height - 1 - static_cast<double>(r);
    for (std::size_t c = 0; c < cols; ++c) {
      const double x = bounds.x + static_cast<double>(c);
      for (int k = 0; k < 3; ++k) row[4 * c + k] = script_.pixel(x, y, k);
      row[4 * c + 3] = 1.0f;
    }
  }
}

}  // namespace lumaret::test
