#include <fmt/format.h>

#include "lumaret-ai/dtmodel.h"
#include "lumaret-core/log.h"

namespace lumaret::ai {
namespace {

constexpr const char* kAssets = "https://github.com/darktable-org/darktable-ai/releases/download/release-5.6.0/";

ModelRef builtin(const char* name) {
  return ModelRef{name, "release-5.6.0", fmt::format("{}{}.dtmodel", kAssets, name), ""};
}

}  // namespace

namespace packages {
Result<ModelRef> rawdenoise() { return builtin("rawdenoise-nind"); }
Result<ModelRef> sam() { return builtin("mask-object-sam21-small"); }
}  // namespace packages

Result<std::filesystem::path> ModelRef::fetch(const std::filesystem::path& models_dir) const {
  const auto path = models_dir / fmt::format("{}.dtmodel", name);
  if (sha256.empty()) return fail("{}.dtmodel: the SHA-256 digest is not known to this build", name);
  std::error_code code;
  if (std::filesystem::exists(path, code)) {
    auto digest = sha256_file(path);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (*digest == sha256) return path;
  }
  return fail("{}: downloading is not available yet", url);
}

}  // namespace lumaret::ai
