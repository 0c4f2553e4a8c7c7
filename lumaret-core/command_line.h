// The helpers take no command-line arguments: the editor starts them with
// pipes on their standard streams. For a person who runs one by hand,
// "--help" and "--version" answer, and a helper started at a terminal says
// that it waits for requests there. Any other arguments are ignored, as
// they always were.
#pragma once

#include <optional>
#include <string_view>

namespace lumaret {

inline constexpr std::string_view kVersion = "0.18.0";

struct ProgramInfo {
  std::string_view name;     // "lumaret-raw-helper"
  std::string_view summary;  // one line: what it does
  std::string_view details;  // the help's body: requests, environment, docs
  std::string_view reads;    // what comes on standard input: "request lines"
};

// Handles the command line before the request loop starts. Returns the exit
// status when the program is to end at once (--help, --version as its only
// argument: the text on standard output, status 0), nothing when it is to
// serve; then, with no arguments and standard input a terminal, a note on
// standard error says what it reads.
std::optional<int> answer_command_line(int argc, char** argv, const ProgramInfo& info);

// A failure to write replies because their reader has gone (EPIPE, as when
// the output is piped into `head`) is an ordinary end for a program run by
// hand: no message is due for it.
bool reader_gone(std::string_view root_cause);

}  // namespace lumaret
