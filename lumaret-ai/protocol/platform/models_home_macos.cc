#include <cstdlib>

#include "lumaret-ai/protocol/platform/models_home.h"

namespace lumaret::ai::platform {

std::filesystem::path default_models_dir() {
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / "Library/Application Support/Lumaret/models";
}

}  // namespace lumaret::ai::platform
