// Progress step lines, and the callback that stops a run once the cancel
// flag (protocol/cancel_flag.h) exists.
#pragma once

#include <filesystem>

#include "lumaret-ai/generative/progress.h"

namespace lumaret::ai {

class Writer;

// A callback that writes "step {done} {total}", flushes it (dropping write
// errors), then stops when anything exists at `flag`. Both references must
// outlive the callback.
ProgressFn progress_callback(Writer& out, const std::filesystem::path& flag);

}  // namespace lumaret::ai
