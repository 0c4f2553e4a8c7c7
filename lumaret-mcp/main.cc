// lumaret-mcp: the assistant's host starts it with pipes on its standard
// streams; it answers until its input closes and always exits with status 0.
#include <csignal>
#include <cstdio>
#include <exception>

#include "lumaret-mcp/server.h"
#include "lumaret-mcp/session.h"

int main() {
  // A host or editor that went away must not end the bridge mid-write.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    lumaret::mcp::Session session(lumaret::mcp::EditorOptions::from_environment());
    lumaret::mcp::serve(0, 1, session);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumaret-mcp: %s\n", error.what());
    return 1;
  }
  return 0;
}
