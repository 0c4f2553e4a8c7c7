// The client's standard streams. Results go to standard output, messages to
// standard error as lines "lumaret COMMAND: ...". Nothing here throws or
// ends the process when a write fails: a lost write of standard output is
// kept and told once by finish_output; standard error has no one to tell.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "lumaret-core/result.h"

namespace lumaret::client {

// Gives each closed standard stream /dev/null, so that no file the client
// opens later takes its number (a helper's pipe written as if it were our
// output); a closed standard output counts as lost output ("Bad file
// descriptor"). Called first thing by main.
void claim_standard_streams();

// Sets the "lumaret COMMAND" that starts every message. Called once by main,
// before any thread or signal handler runs; until then it is "lumaret".
void set_message_prefix(std::string_view command);
// "lumaret faces"; a NUL-terminated string that a signal handler may write.
const char* message_prefix();

// Text on standard output, buffered in order with everything else written there.
void print_out(std::string_view text);
template <class... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
  print_out(fmt::format(format, std::forward<Args>(args)...));
}

// A plural `unit` ("photos", "tiles") as it reads after the count `n`: "1
// tile", "2 tiles".
inline std::string_view counted(std::uint64_t n, std::string_view unit) {
  return n == 1 && unit.ends_with('s') ? unit.substr(0, unit.size() - 1) : unit;
}

// One message on standard error: the prefix, ": ", `text` and a newline.
void tell(std::string_view text);
template <class... Args>
void tell(fmt::format_string<Args...> format, Args&&... args) {
  tell(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}
// `text` on standard error as it is (a progress bar's redraw).
void print_err(std::string_view text);

// Writes `line` and a newline to standard output in one piece, after what
// print_out holds. Fails with "writing standard output" around the reason.
Status write_line(std::string_view line);

// Flushes and closes standard output. Fails with "writing standard output"
// around the first reason any write to it failed (a full disk, a closed
// reader: "Broken pipe").
Status finish_output();

// Whether `error` is a failed write of standard output.
bool is_output_error(const Error& error);

// Whether `error` is standard output's reader having gone away (EPIPE, as
// when the output is piped into `head`): an ordinary end, told to no one.
bool reader_gone(const Error& error);

}  // namespace lumaret::client
