// For systems without a backend of their own: POSIX where it serves, a clear
// failure where it does not.
#include <algorithm>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "lumaret-core/platform/system.h"

namespace lumaret::core::platform {

// Whole seconds are all that POSIX promises everywhere.
std::int64_t modified_ns(const struct stat& status) {
  return static_cast<std::int64_t>(status.st_mtime) * 1'000'000'000ll;
}

void advise_sequential(int) {}

void release_free_memory() {}

Status set_pipe_size(int, std::size_t) { return fail("setting the pipe size is not available in this build"); }

// Not atomic: a program started by another thread between the two calls
// could inherit the pipe.
Status open_pipe(int (&ends)[2]) {
  if (::pipe(ends) != 0) return fail(errno_error().context("opening a pipe"));
  for (const int end : ends) {
    if (::fcntl(end, F_SETFD, FD_CLOEXEC) != 0) {
      auto error = errno_error().context("opening a pipe");
      ::close(ends[0]);
      ::close(ends[1]);
      return fail(std::move(error));
    }
  }
  return {};
}

Result<std::filesystem::path> executable_path() {
  return fail("finding the program's own path is not available in this build");
}

// Hardware threads: POSIX has no count of physical cores.
unsigned physical_cores() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace lumaret::core::platform
