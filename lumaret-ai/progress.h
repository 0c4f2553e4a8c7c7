// Progress step lines, and the callback that stops a run once the cancel
// flag (protocol/cancel_flag.h) exists.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

namespace lumaret::ai {

class Writer;

// Called with (steps done, total steps); returns false to stop the run.
using ProgressFn = std::function<bool(std::size_t done, std::size_t total)>;

// A callback that writes "step {done} {total}", flushes it (dropping write
// errors), then stops when anything exists at `flag`. Both references must
// outlive the callback.
ProgressFn progress_callback(Writer& out, const std::filesystem::path& flag);

}  // namespace lumaret::ai
