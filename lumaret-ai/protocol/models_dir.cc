#include "lumaret-ai/protocol/models_dir.h"

#include <cstdlib>
#include <string>

#include "lumaret-ai/protocol/platform/models_home.h"

namespace lumaret::ai {

namespace fs = std::filesystem;

fs::path models_dir() {
  // Empty counts as unset, as for LUMARET_MODEL_MANIFEST: a variable set to
  // nothing must not put the models wherever the helper was started.
  if (const char* dir = std::getenv("LUMARET_MODELS"); dir && *dir) return dir;
  return platform::default_models_dir();
}

}  // namespace lumaret::ai
