#include "lumaret-ai/protocol/installed.h"

#include <utility>

#include <fmt/format.h>

#include "lumaret-ai/protocol/extensions.h"
#include "lumaret-ai/protocol/manifest.h"
#include "lumaret-ai/protocol/model_paths.h"
#include "lumaret-ai/protocol/settings.h"
#include "lumaret-core/sha256.h"

namespace lumaret::ai::installed {
namespace {

namespace fs = std::filesystem;

// The rules of ensure_model and ModelRef::fetch: the manifest's digest, else
// the build's; a manifest that cannot be read still lets a copy match the
// built-in digest, and leaves any other copy unverifiable.
Copy check(const fs::path& dir, fs::path path, const Result<std::string>& expected, std::string_view builtin) {
  Copy copy;
  copy.path = std::move(path);
  std::error_code ignored;
  if (!fs::is_regular_file(copy.path, ignored)) return copy;
  const std::string wanted = expected ? *expected : std::string(builtin);
  copy.state = State::unverifiable;
  if (wanted.empty()) {
    copy.reason = expected ? fmt::format("this build lacks a SHA-256 digest for it; restore the manifest it was "
                                         "installed with ({})",
                                         manifest::places(dir))
                           : expected.error().message();
    return copy;
  }
  auto digest = sha256_file(copy.path);
  if (!digest) {
    copy.reason = digest.error().one_line();
    return copy;
  }
  if (*digest == wanted) {
    copy.state = State::verified;
  } else if (!expected) {
    copy.reason = expected.error().message();
  } else {
    copy.state = State::damaged;
    copy.expected = wanted;
    copy.found = std::move(*digest);
  }
  return copy;
}

Copy check(const ModelFile& builtin) {
  auto source = manifest::file_source(builtin);
  Result<std::string> expected = source ? Result<std::string>(source->file.sha256)
                                        : Result<std::string>(std::unexpected(std::move(source.error())));
  const fs::path dir = models_dir();
  return check(dir, model_paths::model_file(dir, builtin.name), expected, builtin.sha256);
}

Copy check_package(std::string_view name) {
  const std::string url = settings::package_url(name);
  const std::string_view builtin = settings::package_sha256(name);
  auto source = manifest::package_source(name, url, builtin);
  Result<std::string> expected =
      source ? Result<std::string>(source->sha256) : Result<std::string>(std::unexpected(std::move(source.error())));
  const fs::path dir = models_dir();
  return check(dir, model_paths::package(dir, name), expected, builtin);
}

}  // namespace

Copy extension(std::string_view name) {
  const extensions::Definition* definition = extensions::definition_of(name);
  if (!definition) return Copy{};
  if (definition->unpacked) return Copy{.state = State::unpacked};
  return definition->file ? check(*definition->file) : check_package(definition->package);
}

Copy file(std::string_view file_name) {
  for (const ModelFile* record : settings::all())
    if (record->name == file_name) return check(*record);
  return Copy{};
}

}  // namespace lumaret::ai::installed
