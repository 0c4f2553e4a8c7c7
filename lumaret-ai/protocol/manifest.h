// The model manifest: a JSON file named by LUMARET_MODEL_MANIFEST (or
// "manifest.json" in the models directory) that
// overrides the built-in addresses and digests of model files and packages by
// name (mirrors, air-gapped sites, tests), and may name one more certificate
// authority to trust besides the system's store:
//
//   {"files":    {"<file name>": {"url": "https://…", "fallback_url": "https://…",
//                                 "sha256": "<64 hex digits>"}},
//    "packages": {"<package name>": {"url": "https://…", "sha256": "<64 hex digits>"}},
//    "ca_file":  "<PEM file of one or more certificates>"}
//
// Every top-level key is optional. An entry replaces the whole built-in
// record of its name: "url" and "sha256" are required, "fallback_url" is
// optional and only for files. File names are those of settings::all(); package
// names are settings::kPackageNames. Addresses must be https. A relative "ca_file" is
// relative to the manifest's folder; a relative LUMARET_MODEL_MANIFEST is
// relative to the directory the process started in. The file is read again
// on every use.
//
// Any fault (unreadable file, not JSON, an unknown name or key, a missing or
// malformed field) is the error "model manifest {path}: {what}", with the
// path made absolute. Only what needs the manifest fails with it: a copy
// that verifies against its built-in digest is still used (ensure_model).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "lumaret-ai/protocol/model_file.h"
#include "lumaret-core/result.h"

namespace lumaret::ai::manifest {

struct Entry {
  std::string url;
  std::string sha256;        // 64 lowercase hexadecimal digits
  std::string fallback_url;  // files only; empty = none
};

struct Manifest {
  std::filesystem::path path;  // empty when no manifest is named
  std::map<std::string, Entry, std::less<>> files;
  std::map<std::string, Entry, std::less<>> packages;
  std::filesystem::path ca_file;  // resolved; empty = none
};

// The manifest's name in the models directory.
inline constexpr std::string_view kFileName = "manifest.json";

// The manifest named by LUMARET_MODEL_MANIFEST, checked; when the variable is
// unset or empty, kFileName in the models directory if it exists, else an
// empty Manifest.
Result<Manifest> load();

// The directory the process started in, taken once before main() runs, so
// that a relative LUMARET_MODEL_MANIFEST names the file the user meant
// whatever the process does later. Empty when it could not be read.
const std::filesystem::path& start_directory();

// Where a manifest is read from, for messages that tell how to go on:
// "LUMARET_MODEL_MANIFEST names one, or manifest.json in the models
// directory {models_dir}".
std::string places(const std::filesystem::path& models_dir);

// Parses and checks manifest text; `path` is for messages and for resolving
// a relative "ca_file".
Result<Manifest> parse(std::string_view text, const std::filesystem::path& path);

// What one file download needs: the record (the manifest's entry, or the
// built-in one) and the extra CA file to trust (empty = none).
struct FileSource {
  ModelFile file;
  std::filesystem::path ca_file;
};
Result<FileSource> file_source(const ModelFile& builtin);

// The same for a model package: the built-in `url` and `sha256` unless the
// manifest has an entry for `name`.
struct PackageSource {
  std::string url;
  std::string sha256;
  std::filesystem::path ca_file;
};
Result<PackageSource> package_source(std::string_view name, std::string_view url, std::string_view sha256);

}  // namespace lumaret::ai::manifest
