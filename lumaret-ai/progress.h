// Progress step lines and the cancel flag file through which the editor stops
// a running diffusion job (the loop reads no input while a job runs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace lumaret::ai {

class Writer;

// Called with (steps done, total steps); returns false to stop the run.
using ProgressFn = std::function<bool(std::size_t done, std::size_t total)>;

// "lumaret-cancel-{pid}" in TMPDIR when set, else the system's temporary
// directory. Never fails.
std::filesystem::path cancel_flag(std::uint32_t pid);

// Removes whatever plain file is at `flag`; every error is ignored (a
// directory there stays and keeps cancelling).
void clear_cancel_flag(const std::filesystem::path& flag);

// A callback that writes "step {done} {total}", flushes it (dropping write
// errors), then stops when anything exists at `flag`. Both references must
// outlive the callback.
ProgressFn progress_callback(Writer& out, const std::filesystem::path& flag);

}  // namespace lumaret::ai
