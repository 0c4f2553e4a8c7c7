// Where the editor's assistant socket is when LUMARET_ASSISTANT_SOCKET does
// not say: each system has its own place for a program's sockets. One backend
// per system, chosen by the build.
#pragma once

#include <string>

namespace lumaret::mcp::platform {

// The default socket path, from the environment on every call; nothing is
// created here (the editor makes the socket).
//   macOS: $HOME/Library/Application Support/Lumaret/assistant.sock, relative
//          to the current directory when HOME is unset
//   Linux: $XDG_RUNTIME_DIR/lumaret/assistant.sock; when XDG_RUNTIME_DIR is
//          unset, empty or relative, the data folder:
//          $XDG_DATA_HOME/lumaret/assistant.sock, or
//          $HOME/.local/share/lumaret/assistant.sock when XDG_DATA_HOME is
//          unset, empty or relative (an unset HOME counts as ".")
std::string default_assistant_socket();

}  // namespace lumaret::mcp::platform
