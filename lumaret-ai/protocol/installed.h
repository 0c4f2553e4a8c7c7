// What the models directory holds of each extension, checked the way the
// helper checks a file before it uses it: hashed against the digest that the
// manifest or this build gives. The catalogue's "installed" only says that
// the files exist; this is for whoever must tell the user more (the lumaret
// client). Which extension downloads which file is protocol/extensions.h.
//
// Reads the environment (LUMARET_MODELS, LUMARET_MODEL_MANIFEST) afresh on
// every call, like the helper; never writes, never downloads.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lumaret-ai/protocol/models_dir.h"

namespace lumaret::ai::installed {

using ai::models_dir;

enum class State {
  absent,        // no regular file in place
  verified,      // its SHA-256 is the expected one
  damaged,       // its SHA-256 is another one; the next use downloads it again
  unverifiable,  // no digest to check it against, or the manifest cannot be read
  unpacked,      // a Core ML extension: its archive was verified, unpacked and deleted
};

struct Copy {
  State state = State::absent;
  std::filesystem::path path;  // the file looked at; empty for `unpacked`
  std::string expected;        // damaged: the digest it must have
  std::string found;           // damaged: the digest it has
  // unverifiable: why, and how to go on ("this build lacks a SHA-256 digest
  // for it; restore the manifest it was installed with (…)", or the
  // manifest's own error "model manifest {path}: {what}")
  std::string reason;
};

// The copy of the model file or package that the extension `name` downloads
// ("faces", "masks", ...). For "remove-hq", "expand" and "expand-text" it is
// always `unpacked`: whether their folders are there is the catalogue's
// installed flag. Unknown names are `absent`.
Copy extension(std::string_view name);

// The copy of the model file `file_name` ("face_detection_yunet_2023mar.onnx");
// `absent` for a name that is no model file of this build.
Copy file(std::string_view file_name);

}  // namespace lumaret::ai::installed
