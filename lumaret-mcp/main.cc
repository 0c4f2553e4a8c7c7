// lumaret-mcp: the assistant's host starts it with pipes on its standard
// streams; it answers until its input closes and always exits with status 0.
#include <csignal>
#include <cstdio>
#include <exception>

#include "lumaret-core/command_line.h"
#include "lumaret-mcp/server.h"
#include "lumaret-mcp/session.h"

namespace {

constexpr lumaret::ProgramInfo kInfo{
    "lumaret-mcp",
    "The assistant bridge: an MCP server on its standard streams that hands tool listings and\n"
    "tool calls to the editor over the editor's Unix socket.",
    "An assistant's host sends JSON-RPC 2.0 requests, one per line (initialize, tools/list,\n"
    "tools/call); each gets one JSON line back.\n"
    "Environment: LUMARET_ASSISTANT_SOCKET (the editor's socket), LUMARET_EDITOR_COMMAND (the\n"
    "command that starts the editor when its socket does not answer), LUMARET_LOG=error|warn|\n"
    "info|debug (a log on standard error).\n"
    "More: docs/assistant-bridge.md.\n",
    "JSON-RPC requests, one per line"};

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = lumaret::answer_command_line(argc, argv, kInfo)) return *done;
  // A host or editor that went away must not end the bridge mid-write.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    auto options = lumaret::mcp::EditorOptions::from_environment();
    options.host_input = 0;
    lumaret::mcp::Session session(std::move(options));
    lumaret::mcp::serve(0, 1, session);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumaret-mcp: %s\n", error.what());
    return 1;
  }
  return 0;
}
