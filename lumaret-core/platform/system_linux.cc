#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "lumaret-core/platform/system.h"

namespace lumaret::core::platform {

std::int64_t modified_ns(const struct stat& status) {
  return status.st_mtim.tv_sec * 1'000'000'000ll + status.st_mtim.tv_nsec;
}

void advise_sequential(int fd) { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

Status set_pipe_size(int fd, std::size_t bytes) {
  if (::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes)) < 0) return fail(errno_error().context("setting the pipe size"));
  return {};
}

Status open_pipe(int (&ends)[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(errno_error().context("opening a pipe"));
  return {};
}

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(Error(error.message()).context("finding the program's own path"));
  return path;
}

const char* curl_library() { return "libcurl.so.4"; }

}  // namespace lumaret::core::platform
