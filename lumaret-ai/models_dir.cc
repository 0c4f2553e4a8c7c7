#include "lumaret-ai/models_dir.h"

#include <cstdlib>

namespace lumaret::ai {

std::filesystem::path models_dir() {
  if (const char* dir = std::getenv("LUMARET_MODELS")) return dir;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / "Library/Application Support/Lumaret/models";
}

}  // namespace lumaret::ai
