// What long work shows on the terminal, and Ctrl-C.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace lumaret::client {

// A progress bar on standard error: redrawn in place on a terminal, a line
// per tenth otherwise (logs, CI).
class Bar {
 public:
  explicit Bar(std::string label) : label_(std::move(label)) {}
  ~Bar() { finish(); }
  // `note` follows the counts ("3.2 photos/s, 0:12 left").
  void update(std::uint64_t done, std::uint64_t total, const std::string& unit = "", std::string_view note = {});
  // Ends the bar's line; called once by the destructor at the latest.
  void finish();

 private:
  std::string label_;
  bool drawn_ = false;
  int last_tenth_ = -1;
};

// Catches Ctrl-C for the rest of the process: the first one is counted so a
// run can be stopped in order; a second one ends the client at once.
void catch_interrupts();
int interrupts();
// The helpers a second Ctrl-C ends with the client.
void track_child(pid_t pid, bool alive);

// Bytes as "12.3 MiB".
std::string mebibytes(std::uint64_t bytes);

}  // namespace lumaret::client
