#include "lumaret-client/progress.h"

#include "lumaret-client/output.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lumaret::client {
namespace {

std::atomic<int> caught{0};
// Room for a batch's helpers too: an AI and a RAW helper per worker.
std::array<std::atomic<pid_t>, 160> children{};

// The helpers have their own process group, so the terminal's Ctrl-C or
// hang-up never reaches them: they go with us. Then the line "PREFIX:
// {what}", written as a signal handler may: write(), of a prefix set before.
void end_children(const char* what) {
  for (auto& child : children)
    if (const pid_t pid = child.load(); pid > 0) ::kill(pid, SIGTERM);
  const char* prefix = message_prefix();
  static const char newline[] = "\n", separator[] = ": ";
  (void)!::write(STDERR_FILENO, newline, 1);
  (void)!::write(STDERR_FILENO, prefix, std::strlen(prefix));
  (void)!::write(STDERR_FILENO, separator, sizeof separator - 1);
  (void)!::write(STDERR_FILENO, what, std::strlen(what));
}

void on_interrupt(int) {
  if (caught.fetch_add(1) >= 1) {
    end_children("interrupted\n");
    ::_exit(130);
  }
}

std::atomic<int> starting{0};     // helpers being started, not yet tracked
std::atomic<int> terminating{0};  // the termination signal that came
std::atomic<bool> terminated{false};

void terminate(int signal) {
  if (terminated.exchange(true)) return;
  end_children(signal == SIGHUP ? "ended by a hang-up\n" : "ended by SIGTERM\n");
  // Ended by the signal itself, as the caller expects of it.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void on_termination(int signal) {
  terminating = signal;
  // A helper on its way: the last start to end finishes this.
  if (starting.load() > 0) return;
  terminate(signal);
}

}  // namespace

void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocked read or write returns so the waiting loop can act.
  ::sigaction(SIGINT, &action, nullptr);
}

int interrupts() { return caught.load(); }

void begin_child_start() { ++starting; }

void end_child_start() {
  if (--starting == 0)
    if (const int signal = terminating.load()) terminate(signal);
}

void end_helpers_on_termination() {
  for (const int signal : {SIGTERM, SIGHUP}) {
    struct sigaction action {}, before {};
    ::sigaction(signal, nullptr, &before);
    if (before.sa_handler == SIG_IGN) continue;
    action.sa_handler = on_termination;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

void track_child(pid_t pid, bool alive) {
  for (auto& child : children) {
    pid_t expected = alive ? 0 : pid;
    if (child.compare_exchange_strong(expected, alive ? pid : 0)) return;
  }
}

std::string mebibytes(std::uint64_t bytes) { return fmt::format("{:.1f} MiB", bytes / 1048576.0); }

std::optional<int> terminal_columns(int fd) {
  if (!::isatty(fd)) return std::nullopt;
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

namespace {

// Counts in the unit's own terms; bytes below a mebibyte in kibibytes, so a
// small file shows its progress.
std::string counts_text(std::uint64_t done, std::uint64_t total, const std::string& unit) {
  if (unit != "bytes") return fmt::format("{}/{}", done, total);
  if (total < (1u << 20)) return fmt::format("{:.0f} of {:.0f} KiB", done / 1024.0, total / 1024.0);
  return fmt::format("{} of {}", mebibytes(done), mebibytes(total));
}

// The characters a terminal shows for `text`: UTF-8 continuation bytes take
// no column.
int width_of(std::string_view text) {
  int width = 0;
  for (unsigned char c : text) width += (c & 0xC0) != 0x80;
  return width;
}

// `text` cut to at most `columns` characters.
std::string cut(std::string_view text, int columns) {
  std::string out;
  int width = 0;
  for (unsigned char c : text) {
    const bool starts = (c & 0xC0) != 0x80;
    if (starts && width == columns) break;
    width += starts;
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

std::string bar_line(std::string_view label, double fraction, std::string_view counts, int columns) {
  constexpr int kMostCells = 30;
  constexpr int kFewestCells = 5;
  const int room = columns - 1;
  const std::string percent = fmt::format("{:3.0f}%", fraction * 100);
  // label [bar] percent counts
  const int fixed = width_of(label) + 1 + 2 + 1 + width_of(percent) + 1 + width_of(counts);
  const int cells = std::min(kMostCells, room - fixed);
  std::string line;
  if (cells >= kFewestCells) {
    const int filled = std::clamp(static_cast<int>(fraction * cells), 0, cells);
    line = fmt::format("{} [{}{}] {} {}", label, std::string(filled, '#'), std::string(cells - filled, '.'), percent,
                       counts);
  } else {
    line = fmt::format("{} {} {}", label, percent, counts);
  }
  return cut(line, std::max(room, 0));
}

Bar::Bar(std::string label) : Bar(std::move(label), [] { return terminal_columns(STDERR_FILENO); }, stderr) {}

Bar::Bar(std::string label, std::function<std::optional<int>()> columns, std::FILE* out)
    : label_(std::move(label)), columns_(std::move(columns)), out_(out) {}

void Bar::update(std::uint64_t done, std::uint64_t total, const std::string& unit, std::string_view note) {
  unit_ = unit;
  note_ = note;
  total_ = total;
  draw(done, total);
}

void Bar::draw(std::uint64_t done, std::uint64_t total) {
  const auto columns = columns_();
  if (!columns) return;
  const double fraction = total ? std::min(1.0, static_cast<double>(done) / total) : 0;
  std::string counts = counts_text(std::min(done, total), total, unit_);
  if (!note_.empty()) counts += fmt::format(", {}", note_);
  show(bar_line(label_, fraction, counts, *columns));
}

void Bar::tally(std::uint64_t done, std::string_view note) {
  const auto columns = columns_();
  if (!columns) return;
  total_ = 0;
  show(cut(fmt::format("{} {} done{}{}", label_, done, note.empty() ? "" : ", ", note), std::max(*columns - 1, 0)));
}

void Bar::show(const std::string& line) {
  if (drawn_ && line == last_) return;
  // Back to the line's start, the new text, and the rest of the old one
  // cleared. A failed write is dropped: there is no one to tell.
  const std::string text = fmt::format("\r{}\x1b[K", line);
  (void)std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
  last_ = line;
  drawn_ = true;
}

void Bar::complete() {
  if (drawn_ && total_ > 0) draw(total_, total_);
  finish();
}

void Bar::finish() {
  if (drawn_) {
    (void)std::fputc('\n', out_);
    std::fflush(out_);
  }
  drawn_ = false;
  last_.clear();
}

}  // namespace lumaret::client
