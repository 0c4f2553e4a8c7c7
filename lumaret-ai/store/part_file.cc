#include "lumaret-ai/store/part_file.h"

#include <cerrno>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lumaret-core/platform/system.h"

namespace lumaret::ai {

std::optional<FileId> regular_file(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino, st.st_size, core::platform::modified_ns(st)};
}

Result<Fd> lock_part(const std::filesystem::path& part) {
  for (;;) {
    Fd fd(::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0) return fail(errno_error().context(fmt::format("creating {}", part.string())));
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return fail(errno_error().context(fmt::format("locking {}", part.string())));
    }
    struct stat held, named;
    if (::fstat(fd.get(), &held) == 0 && ::stat(part.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
  }
}

}  // namespace lumaret::ai
