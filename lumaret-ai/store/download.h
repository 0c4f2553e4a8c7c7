// ensure_model: the path of a copy of a model file verified by SHA-256,
// downloaded when it is missing or damaged. The built-in records of the
// files are in settings.h.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lumaret-ai/protocol/model_file.h"
#include "lumaret-core/result.h"
#include "lumaret-core/sha256.h"

namespace lumaret::ai {

// The path of a verified copy of `file` in the models directory: an existing
// copy is hashed and returned when it matches; otherwise the file is
// downloaded (url, then fallback_url) into its part file, hashed as it
// arrives, and renamed into place once it matched. A manifest entry for the
// file's name (manifest.h) replaces the record. A record without a digest is
// refused before anything is touched, one without an address once its copy
// in place failed; both refusals say how to go on. A manifest that cannot be
// read fails the call with its error, unless the copy in place matches the
// built-in digest. A copy in place that fails its digest is logged as a
// warning (path, found and expected digests), and a failed download names it
// in the error's chain. A download that broke midway leaves its part file
// (staged_download.h). Blocking; only a transfer that stopped moving ends
// (http.h).
//
// Processes sharing the models directory take turns: the part file is locked
// for the whole download, and a process that waited for the lock returns the
// copy the other one verified instead of downloading again.
Result<std::filesystem::path> ensure_model(const ModelFile& file);

// A copy already in place, opened, whose SHA-256 is computed on a thread of
// its own while the caller builds from the same open file: verifying then
// costs start-up only what it takes beyond the build. Whatever was built must
// not be used before matched() said true, and is dropped otherwise.
class PendingCheck {
 public:
  PendingCheck(PendingCheck&&) noexcept;
  PendingCheck& operator=(PendingCheck&&) = delete;
  ~PendingCheck();  // waits for the digest

  // The open copy ("/dev/fd/{n}"): what is renamed over the file's name
  // meanwhile cannot change what is read through it.
  const std::filesystem::path& path() const { return path_; }
  // Waits for the digest. True when it is the file's and the copy was not
  // written to while it was read; false when ensure_model must replace it.
  // A read error is returned with the system's text, as ensure_model does.
  Result<bool> matched();

 private:
  struct State;
  explicit PendingCheck(std::unique_ptr<State> state);
  friend std::optional<PendingCheck> check_copy_in_background(const std::filesystem::path& target,
                                                              const std::string& sha256);

  std::unique_ptr<State> state_;
  std::filesystem::path path_;
};

// Starts the check of `file`'s copy in the models directory. Empty when
// there is nothing to check it against or nothing in place (no regular file,
// no digest, a manifest that cannot be read): then ensure_model is the way,
// and says why.
std::optional<PendingCheck> check_in_background(const ModelFile& file);
// The same for the file at `target` against `sha256` (a package); empty when
// there is no regular file there or no digest to check it against.
std::optional<PendingCheck> check_copy_in_background(const std::filesystem::path& target, const std::string& sha256);

// 64 lowercase hexadecimal digits (lumaret-core/sha256.h).
using lumaret::hex;

}  // namespace lumaret::ai
