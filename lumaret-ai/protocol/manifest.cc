#include "lumaret-ai/protocol/manifest.h"

#include "lumaret-ai/protocol/models_dir.h"
#include "lumaret-ai/protocol/settings.h"
#include "lumaret-core/json_nul.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace lumaret::ai::manifest {
namespace {

using nlohmann::json;

// A manifest is a few lines; anything this large is the wrong file.
constexpr std::size_t kMaxBytes = 1 << 20;

std::filesystem::path current_directory() {
  std::error_code ignored;
  return std::filesystem::current_path(ignored);
}

// Read at load time, before main(): see start_directory().
const std::filesystem::path kStartDirectory = current_directory();

bool is_https(std::string_view url) {
  if (url.size() <= 8) return false;
  std::string scheme(url.substr(0, 8));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "https://";
}

// Lowercased digest, or empty when `text` is not 64 hexadecimal digits.
std::string digest(std::string_view text) {
  if (text.size() != 64) return {};
  std::string lower;
  for (unsigned char c : text) {
    if (!std::isxdigit(c)) return {};
    lower += static_cast<char>(std::tolower(c));
  }
  return lower;
}

// Checks one entry; the error says what is wrong with it.
Status read_entry(const json& value, bool with_fallback, Entry& entry) {
  if (!value.is_object()) return fail("is not an object");
  for (const auto& [key, field] : value.items()) {
    const bool known = key == "url" || key == "sha256" || (with_fallback && key == "fallback_url");
    if (!known) return fail("has an unknown key \"{}\"", key);
    if (!field.is_string()) return fail("\"{}\" is not a string", key);
  }
  if (!value.contains("url")) return fail("has no \"url\"");
  if (!value.contains("sha256")) return fail("has no \"sha256\"");
  entry.url = value["url"].get<std::string>();
  if (!is_https(entry.url)) return fail("url \"{}\" is not an https address", entry.url);
  entry.sha256 = digest(value["sha256"].get<std::string>());
  if (entry.sha256.empty()) return fail("sha256 is not 64 hexadecimal digits");
  if (value.contains("fallback_url")) {
    entry.fallback_url = value["fallback_url"].get<std::string>();
    if (!is_https(entry.fallback_url))
      return fail("fallback_url \"{}\" is not an https address", entry.fallback_url);
  }
  return {};
}

bool known_file(std::string_view name) {
  const auto& records = settings::all();
  return std::any_of(records.begin(), records.end(), [&](const ModelFile* f) { return f->name == name; });
}

bool known_package(std::string_view name) {
  const auto& names = settings::kPackageNames;
  return std::find(names.begin(), names.end(), name) != names.end();
}

Status read_section(const json& root, std::string_view section, bool files_section,
                    std::map<std::string, Entry, std::less<>>& out) {
  const auto it = root.find(section);
  if (it == root.end()) return {};
  if (!it->is_object()) return fail("\"{}\" is not an object", section);
  for (const auto& [name, value] : it->items()) {
    if (files_section ? !known_file(name) : !known_package(name))
      return fail("unknown {} \"{}\"", files_section ? "file" : "package", name);
    Entry entry;
    if (auto read = read_entry(value, files_section, entry); !read)
      return fail("{} \"{}\" {}", section, name, read.error().message());
    out.emplace(name, std::move(entry));
  }
  return {};
}

}  // namespace

Result<Manifest> parse(std::string_view text, const std::filesystem::path& path) {
  const auto faulty = [&](std::string_view what) { return fail("model manifest {}: {}", path.string(), what); };
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    // The reader's words, without its "[json.exception.parse_error.101] " tag.
    std::string_view what = e.what();
    if (const auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string_view::npos)
      what.remove_prefix(close + 2);
    return faulty(fmt::format("not JSON: {}", what));
  }
  if (auto clean = no_nul_in_json(text); !clean) return faulty(clean.error().message());
  if (!root.is_object()) return faulty("the top level is not an object");
  for (const auto& [key, value] : root.items()) {
    if (key != "files" && key != "packages" && key != "ca_file")
      return faulty(fmt::format("unknown key \"{}\"", key));
  }
  Manifest manifest;
  manifest.path = path;
  if (auto read = read_section(root, "files", true, manifest.files); !read) return faulty(read.error().message());
  if (auto read = read_section(root, "packages", false, manifest.packages); !read)
    return faulty(read.error().message());
  if (const auto it = root.find("ca_file"); it != root.end()) {
    if (!it->is_string() || it->get<std::string>().empty()) return faulty("\"ca_file\" is not a path");
    manifest.ca_file = path.parent_path() / it->get<std::string>();
  }
  return manifest;
}

Result<Manifest> load() {
  const char* named = std::getenv("LUMARET_MODEL_MANIFEST");
  std::filesystem::path path;
  if (named && *named) {
    path = named;
    if (path.is_relative() && !start_directory().empty()) path = start_directory() / path;
  } else {
    // A site that installed through a manifest keeps it beside the models,
    // so the digests stay known without the variable.
    path = models_dir() / kFileName;
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) return Manifest{};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("model manifest {}: {}", path.string(), errno_error().message());
  std::string text;
  text.resize(kMaxBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return fail("model manifest {}: {}", path.string(), errno_error().message());
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxBytes) return fail("model manifest {}: larger than {} bytes", path.string(), kMaxBytes);
  return parse(text, path);
}

const std::filesystem::path& start_directory() { return kStartDirectory; }

std::string places(const std::filesystem::path& models_dir) {
  return fmt::format("LUMARET_MODEL_MANIFEST names one, or {} in the models directory {}", kFileName,
                     models_dir.string());
}

Result<FileSource> file_source(const ModelFile& builtin) {
  auto manifest = load();
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  FileSource source{builtin, manifest->ca_file};
  if (const auto it = manifest->files.find(builtin.name); it != manifest->files.end()) {
    source.file = ModelFile{builtin.name, it->second.url, it->second.sha256, it->second.fallback_url, ""};
  }
  return source;
}

Result<PackageSource> package_source(std::string_view name, std::string_view url, std::string_view sha256) {
  auto manifest = load();
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  PackageSource source{std::string(url), std::string(sha256), manifest->ca_file};
  if (const auto it = manifest->packages.find(name); it != manifest->packages.end()) {
    source.url = it->second.url;
    source.sha256 = it->second.sha256;
  }
  return source;
}

}  // namespace lumaret::ai::manifest
