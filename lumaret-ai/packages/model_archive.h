// Installing and removing the Core ML models that arrive as ZIP archives:
// every entry is unpacked into the model's folder, and nothing is ever
// written outside it; the packages are compiled into their cache entries.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "lumaret-core/result.h"

namespace lumaret::ai {

struct ModelFile;

// What an install does with the package of a model that is compiled.
enum class Packages {
  // Deleted, also when the model was compiled before this install (an
  // archive unpacked again over an installed model brings its package back).
  deleted,
  // Deleted only when this install compiled it; the package of a model whose
  // compiled directory was already there is left alone.
  deleted_when_compiled_here,
};

// A Core ML model that arrives as one archive: the archive's download
// record, the folder it unpacks into, the packages it holds
// ("{model}.mlpackage" at its top level), compiled in this order, and what
// becomes of them. The remover and the text model delete every package once
// compiled; expand leaves alone the package of a model compiled before.
struct CoreMlArchive {
  const ModelFile& archive;
  std::filesystem::path folder;
  std::span<const std::string_view> models;
  Packages packages = Packages::deleted;
};

// Installs: unless every package is already unpacked in the folder (an
// install interrupted after unpacking), downloads and verifies the archive
// (ensure_model) and unpacks it (unpack_archive); then compiles every model
// not compiled yet, deletes the packages as `model.packages` says, and
// deletes the archive.
// The first error is returned at once; what is on disk stays, and the next
// call continues from there. Errors: the download's, "not a ZIP archive",
// "unpacking the model", Core ML's compile messages, and "{folder}: the
// archive has no {model}.mlpackage".
Status install(const CoreMlArchive& model);

// The steps of install after the download, from the archive at `zip`.
Status install_from(const CoreMlArchive& model, const std::filesystem::path& zip);

// For each model in order whose package is in `folder` and whose compiled
// directory is not: coreml::compiled, then, with `delete_packages`, the
// package is deleted (errors ignored). A model already compiled is left
// alone. The first compile error is returned at once.
Status compile_packages(const std::filesystem::path& folder, std::span<const std::string_view> models,
                        bool delete_packages);

// remove_model on the folder and the archive in the models directory.
Status uninstall(const CoreMlArchive& model);

// Extracts every entry of the archive at `zip` into `folder` (created with
// its parents). Errors: "not a ZIP archive" when the archive cannot be read;
// "unpacking the model" when an entry cannot be written, or would land
// outside `folder`: an absolute name, a ".." component, a symbolic-link entry,
// or a path through a symbolic link already in the folder. Each carries the
// reader's or the file system's error as its cause.
Status unpack_archive(const std::filesystem::path& zip, const std::filesystem::path& folder);

// Removes a model's folder (when it is a directory; failure: "removing the
// model"), then its archive and the archive's part file, ignoring their errors.
Status remove_model(const std::filesystem::path& folder, const std::filesystem::path& zip);

// True when `path` exists as a directory / regular file (symbolic links
// followed); any error looking counts as false.
bool directory_exists(const std::filesystem::path& path);
bool file_exists(const std::filesystem::path& path);

}  // namespace lumaret::ai
