// Where every model file, package and cache of the AI helper lives.
#pragma once

#include <filesystem>

namespace lumaret::ai {

// LUMARET_MODELS unchanged when present (empty = current directory), else
// HOME (or ".") joined with "Library/Application Support/Lumaret/models".
// Recomputed on every call; nothing is created here.
std::filesystem::path models_dir();

}  // namespace lumaret::ai
