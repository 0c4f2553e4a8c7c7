// Output files, replaced whole: the bytes go to a temporary file beside the
// target, which is renamed over it only once every byte is written and
// synced, so a failure (a full disk, a size limit, Ctrl-C) leaves the old
// file, or none, in place and never half a file. And the rule that no
// output may be one of the inputs.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <sys/types.h>

#include "lumaret-core/result.h"

namespace lumaret::client {

// Writes `bytes` as the file `path`. A file already there keeps its
// permissions (a new one gets 0666 less the umask), and one that may not be
// written is refused as before ("Permission denied"); a symbolic link is
// written through, to the file it names. A target that is no regular file
// (a FIFO, a device) is written in place. Failure: "writing {path}" around
// the system's reason; the temporary file is removed.
// With Existing::Keep a file already there (or a link) is never replaced:
// the write fails with "File exists", as it does when one appears meanwhile.
enum class Existing { Replace, Keep };
Status write_file_whole(const std::string& path, std::span<const std::uint8_t> bytes,
                        Existing existing = Existing::Replace);

// Which file `path` names (its device and inode), if it exists.
struct FileId {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FileId&) const = default;
};
std::optional<FileId> file_id(const std::string& path);

// Whether `a` and `b` name the same existing file (device and inode), by
// whatever names and links.
bool same_file(const std::string& a, const std::string& b);

// A usage error when one of `outputs` is the same file as one of `inputs`:
// writing it would destroy the input before (or while) it is read.
Status refuse_inputs_as_outputs(std::span<const std::string> outputs, std::span<const std::string> inputs);

// The file a write to `path` lands in: a symbolic link followed, a dangling
// one too (the write creates the file it names).
std::string write_target(const std::string& path);

// A usage error when two of `outputs` are the same file: by device and
// inode, or, before it exists, by the path a write lands in. One would
// replace the other.
Status refuse_same_outputs(std::span<const std::string> outputs);

}  // namespace lumaret::client
