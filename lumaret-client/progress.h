// What long work shows on the terminal, and Ctrl-C.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace lumaret::client {

// The width in columns of the terminal `fd` is, read from the terminal
// itself; nothing when `fd` is no terminal or tells no width.
std::optional<int> terminal_columns(int fd);

// A progress bar on standard error, redrawn in place and never wider than
// the terminal (its width is read again at every redraw, so a resized window
// is followed). When standard error is no terminal (logs, CI) nothing is
// drawn. It redraws whenever the shown percentage or the counts change, so
// a small download moves too, and complete() shows 100 % before the line ends.
class Bar {
 public:
  explicit Bar(std::string label);
  // For tests: `columns` stands for the terminal (nothing = no terminal),
  // and the bar is written to `out`.
  Bar(std::string label, std::function<std::optional<int>()> columns, std::FILE* out);
  ~Bar() { finish(); }
  // `note` follows the counts ("3.2 photos/s, 0:12 left").
  void update(std::uint64_t done, std::uint64_t total, const std::string& unit = "", std::string_view note = {});
  // While the total is not known yet: the label, "{done} done" and `note`,
  // with no bar or percentage.
  void tally(std::uint64_t done, std::string_view note = {});
  // The work is done: draws the bar full (when it was shown) and ends its line.
  void complete();
  // Ends the bar's line as it stands; called once by the destructor at the latest.
  void finish();

 private:
  void draw(std::uint64_t done, std::uint64_t total);
  void show(const std::string& line);

  std::string label_;
  std::function<std::optional<int>()> columns_;
  std::FILE* out_;
  std::string unit_;
  std::string note_;
  std::uint64_t total_ = 0;
  bool drawn_ = false;
  std::string last_;
};

// Catches Ctrl-C for the rest of the process: the first one is counted so a
// run can be stopped in order; a second one ends the client at once.
void catch_interrupts();
int interrupts();
// The helpers a second Ctrl-C ends with the client.
void track_child(pid_t pid, bool alive);
// Ends those helpers when the client is told to end (SIGTERM, SIGHUP), then
// the client as the signal would: the helpers have their own process group,
// so nothing else reaches them. A signal ignored from the start (nohup)
// stays ignored. Called first thing by main.
void end_helpers_on_termination();
// Bracket a helper's start (its spawn, then track_child): a termination
// signal that comes meanwhile is acted on once every helper being started
// is tracked, so none outlives the client.
void begin_child_start();
void end_child_start();

// Bytes as "12.3 MiB".
std::string mebibytes(std::uint64_t bytes);

// One line of a bar, at most `columns` - 1 characters wide (the last column
// is left free: writing it makes some terminals wrap): the label, a bar of
// # and . as wide as fits, the percentage and the counts. What does not fit
// is dropped from the right, the bar first.
std::string bar_line(std::string_view label, double fraction, std::string_view counts, int columns);

}  // namespace lumaret::client
