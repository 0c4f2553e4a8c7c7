// Published model packages and their fetching into the models directory:
// verify what is there, otherwise download to the part file, verify, rename.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "lumaret-ai/store/download.h"
#include "lumaret-core/result.h"

namespace lumaret::ai {

// A published package. Empty `url` or `sha256` means the setting is not
// known in this build; such a package is never installed unless the model
// manifest supplies both.
struct ModelRef {
  std::string name;     // the file is "{name}.dtmodel"
  std::string release;  // descriptive only
  std::string url;
  std::string sha256;  // 64 lowercase hexadecimal digits

  // Path of "{name}.dtmodel" in `models_dir`, verified against `sha256`;
  // downloads it (again, in 8192-byte pieces to "{name}.dtmodel.part") when
  // missing or damaged. A manifest entry for `name` replaces `url` and
  // `sha256`. Processes sharing the directory take turns through a lock on
  // the part file; one that waited returns the copy the other verified.
  // Blocking; only a transfer that stopped moving ends (http.h).
  Result<std::filesystem::path> fetch(const std::filesystem::path& models_dir) const;

  // The copy in place opened, its digest computed on a thread of its own
  // while the caller reads it (PendingCheck): nothing read through it may
  // be used before matched() said true. Empty when fetch is the way (nothing
  // in place, no digest, a manifest that cannot be read).
  std::optional<PendingCheck> check_in_background(const std::filesystem::path& models_dir) const;
};

// The built-in records of the packages.
namespace dtmodel {
const ModelRef& rawdenoise();  // rawdenoise-nind
const ModelRef& sam();         // mask-object-sam21-small
}  // namespace dtmodel

}  // namespace lumaret::ai
