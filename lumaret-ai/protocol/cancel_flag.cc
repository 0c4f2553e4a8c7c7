#include "lumaret-ai/protocol/cancel_flag.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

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

}  // namespace lumaret::ai
