#include "lumaret-ai/progress.h"

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lumaret-ai/wire.h"

namespace lumaret::ai {

std::filesystem::path cancel_flag(std::uint32_t pid) {
  std::filesystem::path dir;
  if (const char* tmp = std::getenv("TMPDIR")) {
    dir = tmp;
  } else {
    std::error_code ignored;
    dir = std::filesystem::temp_directory_path(ignored);
    if (dir.empty()) dir = "/tmp";
  }
  return dir / fmt::format("lumaret-cancel-{}", pid);
}

void clear_cancel_flag(const std::filesystem::path& flag) { ::unlink(flag.c_str()); }

ProgressFn progress_callback(Writer& out, const std::filesystem::path& flag) {
  return [&out, &flag](std::size_t done, std::size_t total) {
    // A lost step line must not stop the run; only the final reply matters.
    (void)out.write(fmt::format("step {} {}\n", done, total));
    (void)out.flush();
    struct stat info;
    return ::stat(flag.c_str(), &info) != 0;
  };
}

}  // namespace lumaret::ai
