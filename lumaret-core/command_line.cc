/*
 * Answers a lone informational option with text and an exit status, or returns nothing so that the
 * helper goes on to serve, after a hint when a person sits at the terminal.
 */
#include "lumaret-core/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

namespace lumaret {

std::optional<int> answer_command_line(int argc, char** argv, const ProgramInfo& info) {
  if (argc == 2) {
    const std::string_view word = argv[1];
    if (word == "--version") {
      fmt::print("{} {}\n", info.name, kVersion);
      return 0;
    }
    if (word == "--help" || word == "-h") {
      fmt::print("usage: {}  (no arguments; requests on standard input)\n\n{}\n\n{}", info.name, info.summary,
                 info.details);
      return 0;
    }
  }
  if (argc == 1 && ::isatty(STDIN_FILENO))
    fmt::print(stderr, "{}: reading {} from standard input (end with Ctrl-D; --help tells more)\n", info.name,
               info.reads);
  return std::nullopt;
}

// Compares whole texts, so the cause must be the bare system message; with any context in front it
// would not match.
bool reader_gone(std::string_view root_cause) { return root_cause == std::strerror(EPIPE); }

}  // namespace lumaret
