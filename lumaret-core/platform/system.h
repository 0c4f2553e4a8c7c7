// The few operating-system calls whose form differs between systems, as the
// shared code of the three programs needs them. Everything else the programs
// ask of the system is POSIX and is called directly.
//
// A backend provides each function below. Backends: Linux (system_linux.cc)
// and a stub for systems without one yet (system_stub.cc), whose functions
// that cannot be approximated portably fail with "... is not available in this
// build". docs/porting.md says what stands behind each on Linux and macOS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include <sys/stat.h>

#include "lumaret-core/result.h"

namespace lumaret::core::platform {

// The modification time of a file's status record in nanoseconds since the
// epoch, at the finest resolution the system keeps.
std::int64_t modified_ns(const struct stat& status);

// A hint that `fd` will be read once from start to end; no effect where the
// system takes no such hint.
void advise_sequential(int fd);

// Gives the system back the pages of memory the program has freed but its
// allocator keeps for reuse (a session build leaves some tens of megabytes
// so); no effect where the allocator returns them by itself.
void release_free_memory();

// Asks for a kernel buffer of `bytes` on the pipe `fd`, so that payloads of
// megabytes cross it in fewer wake-ups. Fails when `fd` is no pipe, the
// request is refused, or the system has no adjustable pipe buffers.
Status set_pipe_size(int fd, std::size_t bytes);

// A pipe whose two ends (read, write) close when the program executes
// another, so that a helper started meanwhile inherits neither.
Status open_pipe(int (&ends)[2]);

// The absolute path of the running program's executable file.
Result<std::filesystem::path> executable_path();

// The physical processor cores this process may run on, each counted once
// however many hardware threads it has; at least 1.
unsigned physical_cores();

}  // namespace lumaret::core::platform
