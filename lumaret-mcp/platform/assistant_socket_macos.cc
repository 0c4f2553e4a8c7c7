#include <cstdlib>
#include <filesystem>

#include "lumaret-mcp/platform/assistant_socket.h"

namespace lumaret::mcp::platform {

std::string default_assistant_socket() {
  const char* home = std::getenv("HOME");
  return (std::filesystem::path(home ? home : "") / "Library/Application Support/Lumaret/assistant.sock").string();
}

}  // namespace lumaret::mcp::platform
