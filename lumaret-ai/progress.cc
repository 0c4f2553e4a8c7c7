#include "lumaret-ai/progress.h"

#include <string>

#include <fmt/format.h>
#include <sys/stat.h>

#include "lumaret-ai/wire.h"

namespace lumaret::ai {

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
