// Installing and removing the Core ML models that arrive as ZIP archives:
// every entry is unpacked into the model's folder, and nothing is ever
// written outside it.
#pragma once

#include <filesystem>

#include "lumaret-core/result.h"

namespace lumaret::ai {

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
