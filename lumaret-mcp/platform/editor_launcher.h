// How the bridge starts the editor when nothing listens on its socket. A
// launch command runs without a shell, with the bridge's standard error as
// its output; an empty one means there is nothing to start, so a request
// that needs the editor fails at once instead of waiting for it.
#pragma once

#include <string>
#include <vector>

namespace lumaret::mcp::platform {

// This system's own way to start the editor. macOS: `open` with the editor's
// bundle id, in the background. Linux: none (there is no editor application
// to open).
std::vector<std::string> default_editor_launcher();

}  // namespace lumaret::mcp::platform
