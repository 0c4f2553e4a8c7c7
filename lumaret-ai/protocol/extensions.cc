#include "lumaret-ai/protocol/extensions.h"

#include <optional>

#include <fmt/format.h>

#include "lumaret-ai/protocol/settings.h"
#include "lumaret-core/numbers.h"

namespace lumaret::ai::extensions {
namespace {

const Definition kDefinitions[] = {
    {"masks", 170, false, nullptr, "mask-object-sam21-small"},
    {"remove", 93, false, &settings::lama()},
    {"parts", 16, false, &settings::parts()},
    {"depth", 95, false, &settings::depth()},
    {"people", 39, false, &settings::sface()},
    {"faces", 1, false, &settings::yunet()},
    {"denoise", 58, false, nullptr, "rawdenoise-nind"},
    {"remove-hq", 563, true, &settings::moebius(), {}, true},
    {"expand", 2615, true, &settings::sdxl_inpaint(), {}, true},
    {"expand-text", 697, true, &settings::sdxl_text(), {}, true},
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

std::span<const Definition> definitions() { return kDefinitions; }

const Definition* definition_of(std::string_view name) {
  for (const Definition& definition : kDefinitions)
    if (definition.name == name) return &definition;
  return nullptr;
}

bool fetchable_by_build(std::string_view name) {
  const Definition* definition = definition_of(name);
  if (!definition) return false;
  return definition->file ? known(*definition->file) : known_package(definition->package);
}

}  // namespace lumaret::ai::extensions
