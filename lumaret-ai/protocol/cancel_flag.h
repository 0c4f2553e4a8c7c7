// The cancel flag file through which the editor (or the client) stops a
// running diffusion job: the helper reads no input while a job runs, so the
// caller creates this file and the job's progress callback looks for it.
#pragma once

#include <cstdint>
#include <filesystem>

namespace lumaret::ai {

// "lumaret-cancel-{pid}" in TMPDIR when set, else the system's temporary
// directory. Both sides compute it from the helper's process id and the
// environment the helper inherited. Never fails.
std::filesystem::path cancel_flag(std::uint32_t pid);

// Removes whatever plain file is at `flag`; every error is ignored (a
// directory there stays and keeps cancelling).
void clear_cancel_flag(const std::filesystem::path& flag);

}  // namespace lumaret::ai
