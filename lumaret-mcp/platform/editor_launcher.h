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

// Whether a launch command that ended with a failure (a non-zero status, a
// signal, or no program to run) ends the wait for the editor at once: it
// will not come. macOS: no, a failed `open` shows only as an editor that
// never listens, after the whole wait. Linux: yes.
bool failed_launch_is_final();

}  // namespace lumaret::mcp::platform
