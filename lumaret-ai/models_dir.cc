#include "lumaret-ai/models_dir.h"

#include <cstdlib>

#include "lumaret-ai/platform/models_home.h"

namespace lumaret::ai {

std::filesystem::path models_dir() {
  if (const char* dir = std::getenv("LUMARET_MODELS")) return dir;
  return platform::default_models_dir();
}

}  // namespace lumaret::ai
