#include <cstdlib>
#include <filesystem>

#include "lumaret-mcp/platform/assistant_socket.h"

namespace lumaret::mcp::platform {

std::string default_assistant_socket() {
  // The base directory specification ignores relative XDG_* values. The
  // runtime folder is the user's own and goes with the session, which suits
  // a socket; without one, the data folder the models live in.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    return (std::filesystem::path(runtime) / "lumaret/assistant.sock").string();
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
    return (std::filesystem::path(data) / "lumaret/assistant.sock").string();
  const char* home = std::getenv("HOME");
  return (std::filesystem::path(home ? home : ".") / ".local/share/lumaret/assistant.sock").string();
}

}  // namespace lumaret::mcp::platform
