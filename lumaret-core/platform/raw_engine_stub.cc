// A RAW engine for builds without one: it reads no file, so every decode is
// refused as unreadable, and says why in the log.
#include "lumaret-core/log.h"
#include "lumaret-core/platform/raw_engine.h"

namespace lumaret::core::platform {
namespace {

class StubContext final : public RenderContext {
 public:
  void render_rgbaf(const RawImage&, float*, std::size_t, Rect) override {}
};

class StubPlatform final : public RawPlatform {
 public:
  std::unique_ptr<RawFilter> filter_with_image_url(const std::string& path) override {
    log::get("lumaret_core::raw_engine").warn("cannot read {}: RAW decoding is not available in this build", path);
    return nullptr;
  }
  std::unique_ptr<RenderContext> make_context() override { return std::make_unique<StubContext>(); }
};

}  // namespace

RawPlatform& default_raw_platform() {
  static StubPlatform platform;
  return platform;
}

std::string raw_engine_name() { return "no RAW engine (this build decodes no RAW file)"; }

}  // namespace lumaret::core::platform
