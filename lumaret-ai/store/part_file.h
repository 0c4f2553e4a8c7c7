// The part file that every download is staged in (staged_download.h): its
// lock, and the identity of a file another process may replace.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "lumaret-core/fd.h"
#include "lumaret-core/result.h"

namespace lumaret::ai {

// Which file a path names, to notice that another process replaced it.
struct FileId {
  dev_t dev;
  ino_t ino;
  off_t size;
  std::int64_t mtime_ns;
  bool operator==(const FileId&) const = default;
};

// A regular file's identity; nullopt when the path is absent or not a regular file.
std::optional<FileId> regular_file(const std::filesystem::path& path);

// The part file, opened (created if missing) and exclusively locked for the
// caller's whole download, so two processes never write it at once. A lock
// won on a part file that was meanwhile renamed or removed is worthless, so
// the path must still name the locked file; otherwise the open is retried.
// Failures carry the context "creating {part}" or "locking {part}".
Result<Fd> lock_part(const std::filesystem::path& part);

}  // namespace lumaret::ai
