// The one way a file comes into the models directory: verified where it
// stands, or downloaded into its part file under an exclusive lock, hashed as
// it arrives, and renamed into place once its digest matched. Model files
// (ensure_model) and packages (ModelRef::fetch) differ only in their
// addresses, their piece size and how they word a failure; both go through
// download_staged.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lumaret-core/result.h"

namespace lumaret::ai {

struct Staging {
  std::filesystem::path dir;     // the models directory, created when missing
  std::filesystem::path target;  // the verified file
  std::filesystem::path part;    // where it is written until it verified
  std::string sha256;            // expected, 64 lowercase hexadecimal digits
  // Tried in order until one verifies; empty entries are skipped.
  std::vector<std::string> addresses;
  std::filesystem::path ca_file;  // one more CA to trust; empty = none
  std::size_t piece_size = 1 << 20;
  // Whether the file at a path is the one wanted; false downloads it, an
  // error is returned as it is. Asked before the lock, and again after it
  // when another process replaced the file meanwhile.
  std::function<Result<bool>(const std::filesystem::path&)> verified;
  std::string_view log_target;  // "lumaret_ai::download", "lumaret_ai::dtmodel"
};

// The step that failed and its cause, for the caller to word. Only the last
// address's failure is kept.
struct StagingFailure {
  enum class Step {
    Verify,     // `verified` failed: its error
    NoAddress,  // the copy in place is not the one wanted, and no address is known
    Directory,  // the models directory: the system's error
    Lock,       // the part file could not be created or locked: "creating {part}" / "locking {part}"
    Request,    // no body began: the HTTP client's error
    Body,       // reading the body, or writing the part file: that error
    Digest,     // the body arrived whole with another digest: `digest`
    Rename,     // the part file could not be renamed: the system's error
  } step;
  Error error;
  std::string address;  // the address of a Request, Body or Digest failure
  std::string digest;   // Digest: what arrived
};

// The path of the verified `target`: returned at once when `verified` says
// so; otherwise, when there is an address at all, the directory is created
// and the addresses are downloaded in turn into the part file,
// which is locked for the whole download so that processes sharing the
// directory take turns, and one that waited returns the copy the other
// verified. Each attempt's address and failure are logged at `log_target`.
// A body that began and then broke (cut short, stalled) leaves the part
// file, holding what arrived, for the next attempt to overwrite; every other
// failure removes it. Blocking; only a transfer that stopped moving ends
// (http.h).
std::expected<std::filesystem::path, StagingFailure> download_staged(const Staging& staging);

// A manifest that cannot be read fails only what it would supply: the copy
// at `target` is still used when this build's own digest (`builtin_sha256`,
// empty for none) verifies it, with a warning at `log_target`; otherwise
// `fault` is returned.
Result<std::filesystem::path> built_in_copy_or(const std::filesystem::path& target, std::string_view builtin_sha256,
                                               Error fault, std::string_view log_target);

}  // namespace lumaret::ai
