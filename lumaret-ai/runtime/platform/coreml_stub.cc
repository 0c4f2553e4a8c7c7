// The Core ML seam for builds without a backend: paths pass through as URLs,
// and every operation that needs the platform fails with the same clear error.
#include "lumaret-ai/runtime/platform/coreml_platform.h"

namespace lumaret::ai::coreml {
namespace {

PlatformError unavailable() { return {0, "Core ML is not available in this build", "lumaret.coreml.stub", {}}; }

class NoPool final : public Pool {};

class StubPlatform final : public Platform {
 public:
  std::optional<Url> file_url(const std::filesystem::path& path) override {
    if (path.empty() || path.native().find('\0') != std::string::npos) return std::nullopt;
    return Url{path};
  }
  PlatformResult<Url> compile(const Url&) override { return std::unexpected(unavailable()); }
  std::optional<std::string> file_system_path(const Url& url, std::size_t max_length) override {
    if (url.path.native().size() + 1 > max_length) return std::nullopt;
    return url.path.native();
  }
  PlatformResult<std::unique_ptr<LoadedModel>> load(const Url&, std::uint64_t) override {
    return std::unexpected(unavailable());
  }
  PlatformResult<std::shared_ptr<Array>> new_array(const std::vector<std::size_t>&, ElementType) override {
    return std::unexpected(unavailable());
  }
  PlatformResult<std::unique_ptr<Provider>> provider(std::vector<NamedArray>) override {
    return std::unexpected(unavailable());
  }
  std::unique_ptr<Pool> autorelease_pool() override { return std::make_unique<NoPool>(); }
};

}  // namespace

Platform& linked_platform() {
  static StubPlatform platform;
  return platform;
}

}  // namespace lumaret::ai::coreml
