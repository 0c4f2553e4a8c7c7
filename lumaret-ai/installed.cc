#include "lumaret-ai/installed.h"

#include <utility>

#include <fmt/format.h>

#include "lumaret-ai/manifest.h"
#include "lumaret-ai/packages/dtmodel_fetch.h"
#include "lumaret-ai/model_paths.h"
#include "lumaret-ai/part_file.h"
#include "lumaret-ai/settings.h"
#include "lumaret-core/sha256.h"

namespace lumaret::ai::installed {
namespace {

namespace fs = std::filesystem;

std::string one_line(const Error& error) {
  std::string text;
  for (auto it = error.chain().rbegin(); it != error.chain().rend(); ++it) text += (text.empty() ? "" : ": ") + *it;
  return text;
}

// The rules of ensure_model and ModelRef::fetch: the manifest's digest, else
// the build's; a manifest that cannot be read still lets a copy match the
// built-in digest, and leaves any other copy unverifiable.
Copy check(const fs::path& dir, fs::path path, const Result<std::string>& expected, std::string_view builtin) {
  Copy copy;
  copy.path = std::move(path);
  if (!regular_file(copy.path)) return copy;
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
    copy.reason = one_line(digest.error());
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

Copy check(const ModelRef& builtin) {
  auto source = manifest::package_source(builtin.name, builtin.url, builtin.sha256);
  Result<std::string> expected =
      source ? Result<std::string>(source->sha256) : Result<std::string>(std::unexpected(std::move(source.error())));
  const fs::path dir = models_dir();
  return check(dir, model_paths::package(dir, builtin.name), expected, builtin.sha256);
}

// The same test ensure_model and the package fetch make before downloading.
bool known(const ModelFile& file) { return !file.sha256.empty() && !(file.url.empty() && file.fallback_url.empty()); }
bool known(const ModelRef& ref) { return !ref.sha256.empty() && !ref.url.empty(); }

Copy unpacked() { return Copy{.state = State::unpacked}; }

// What each extension downloads, in catalogue order.
struct Download {
  std::string_view extension;
  Copy (*copy)();
  bool (*known)();
};
const Download kDownloads[] = {
    {"masks", [] { return check(dtmodel::sam()); }, [] { return known(dtmodel::sam()); }},
    {"remove", [] { return check(settings::lama()); }, [] { return known(settings::lama()); }},
    {"parts", [] { return check(settings::parts()); }, [] { return known(settings::parts()); }},
    {"depth", [] { return check(settings::depth()); }, [] { return known(settings::depth()); }},
    {"people", [] { return check(settings::sface()); }, [] { return known(settings::sface()); }},
    {"faces", [] { return check(settings::yunet()); }, [] { return known(settings::yunet()); }},
    {"denoise", [] { return check(dtmodel::rawdenoise()); }, [] { return known(dtmodel::rawdenoise()); }},
    {"remove-hq", unpacked, [] { return known(settings::moebius()); }},
    {"expand", unpacked, [] { return known(settings::sdxl_inpaint()); }},
    {"expand-text", unpacked, [] { return known(settings::sdxl_text()); }},
};

const Download* find(std::string_view name) {
  for (const Download& download : kDownloads)
    if (download.extension == name) return &download;
  return nullptr;
}

}  // namespace

Copy extension(std::string_view name) {
  const Download* download = find(name);
  return download ? download->copy() : Copy{};
}

Copy file(std::string_view file_name) {
  for (const ModelFile* record : settings::all())
    if (record->name == file_name) return check(*record);
  return Copy{};
}

bool fetchable_by_build(std::string_view name) {
  const Download* download = find(name);
  return download && download->known();
}

}  // namespace lumaret::ai::installed
