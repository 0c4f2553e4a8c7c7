// The models directory: where every model file, package and cache of the AI
// helper lives (model_paths.h names what is inside it).
#pragma once

#include <filesystem>

namespace lumaret::ai {

// LUMARET_MODELS unchanged when set and not empty, else the system's default
// (platform/models_home.h).
// Recomputed on every call; nothing is created here.
std::filesystem::path models_dir();

}  // namespace lumaret::ai
