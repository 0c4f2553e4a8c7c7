// For systems without a place of their own: the socket under the home folder.
#include <cstdlib>
#include <filesystem>

#include "lumaret-mcp/platform/assistant_socket.h"

namespace lumaret::mcp::platform {

std::string default_assistant_socket() {
  const char* home = std::getenv("HOME");
  return (std::filesystem::path(home ? home : ".") / ".lumaret/assistant.sock").string();
}

}  // namespace lumaret::mcp::platform
