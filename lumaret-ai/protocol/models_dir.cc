#include "lumaret-ai/protocol/models_dir.h"

#include <cstdlib>
#include <string>

#include "lumaret-ai/protocol/platform/models_home.h"

namespace lumaret::ai {

namespace fs = std::filesystem;

fs::path models_dir() {
  if (const char* dir = std::getenv("LUMARET_MODELS")) return dir;
  return platform::default_models_dir();
}

}  // namespace lumaret::ai
