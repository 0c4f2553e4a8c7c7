// Where the models directory is when LUMARET_MODELS does not say: each
// system has its own place for an application's data. One backend per
// system, chosen by the build.
#pragma once

#include <filesystem>

namespace lumaret::ai::platform {

// The default models directory, from the environment on every call;
// nothing is created here.
//   macOS: $HOME/Library/Application Support/Lumaret/models
//   Linux: $XDG_DATA_HOME/lumaret/models, or $HOME/.local/share/lumaret/models
//          when XDG_DATA_HOME is unset, empty or relative
// An unset HOME counts as ".".
std::filesystem::path default_models_dir();

}  // namespace lumaret::ai::platform
