#include <cstdlib>

#include "lumaret-ai/protocol/platform/models_home.h"

namespace lumaret::ai::platform {

std::filesystem::path default_models_dir() {
  // The base directory specification ignores a relative XDG_DATA_HOME.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
    return std::filesystem::path(data) / "lumaret/models";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / ".local/share/lumaret/models";
}

}  // namespace lumaret::ai::platform
