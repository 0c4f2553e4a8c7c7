#include "lumaret-ai/protocol/extensions.h"

#include <optional>

#include <fmt/format.h>

#include "lumaret-ai/protocol/settings.h"
#include "lumaret-core/numbers.h"

namespace lumaret::ai::extensions {
namespace {

const Download kDownloads[] = {
    {"masks", nullptr, "mask-object-sam21-small"},
    {"remove", &settings::lama(), {}},
    {"parts", &settings::parts(), {}},
    {"depth", &settings::depth(), {}},
    {"people", &settings::sface(), {}},
    {"faces", &settings::yunet(), {}},
    {"denoise", nullptr, "rawdenoise-nind"},
    {"remove-hq", &settings::moebius(), {}, true},
    {"expand", &settings::sdxl_inpaint(), {}, true},
    {"expand-text", &settings::sdxl_text(), {}, true},
};

// The same test the downloads make before they touch anything.
bool known(const ModelFile& file) { return !file.sha256.empty() && !(file.url.empty() && file.fallback_url.empty()); }
bool known_package(std::string_view name) {
  return !settings::package_sha256(name).empty() && !settings::package_url(name).empty();
}

std::optional<bool> flag(std::string_view text) {
  if (text == "1") return true;
  if (text == "0") return false;
  return std::nullopt;
}

std::optional<Extension> entry(std::string_view text) {
  std::string_view fields[4];
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const auto colon = text.find(':', start);
    if (count == 4) return std::nullopt;
    fields[count++] = text.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (count != 4 || fields[0].empty()) return std::nullopt;
  const auto size = core::parse_digits<std::uint32_t>(fields[1]);
  const auto installed = flag(fields[2]);
  const auto removable = flag(fields[3]);
  if (!size || !installed || !removable) return std::nullopt;
  return Extension{std::string(fields[0]), *size, *installed, *removable};
}

}  // namespace

std::string describe(const std::vector<Extension>& entries) {
  std::string text;
  for (const Extension& e : entries) {
    if (!text.empty()) text += ',';
    text += fmt::format("{}:{}:{}:{}", e.name, e.size_mb, e.installed ? 1 : 0, e.removable ? 1 : 0);
  }
  return text;
}

Result<std::vector<Extension>> parse(std::string_view reply) {
  std::vector<Extension> entries;
  if (reply.empty()) return entries;
  for (std::size_t start = 0;;) {
    const auto comma = reply.find(',', start);
    const std::string_view item = reply.substr(start, comma == std::string_view::npos ? comma : comma - start);
    auto read = entry(item);
    if (!read) return fail("unexpected catalogue entry `{}`", item);
    entries.push_back(std::move(*read));
    if (comma == std::string_view::npos) return entries;
    start = comma + 1;
  }
}

const Download* download_of(std::string_view extension) {
  for (const Download& download : kDownloads)
    if (download.extension == extension) return &download;
  return nullptr;
}

bool fetchable_by_build(std::string_view name) {
  const Download* download = download_of(name);
  if (!download) return false;
  return download->file ? known(*download->file) : known_package(download->package);
}

}  // namespace lumaret::ai::extensions
