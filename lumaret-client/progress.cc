#include "lumaret-client/progress.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>

#include <fmt/format.h>
#include <unistd.h>

namespace lumaret::client {
namespace {

std::atomic<int> caught{0};
// Room for a batch's helpers too: an AI and a RAW helper per worker.
std::array<std::atomic<pid_t>, 160> children{};

void on_interrupt(int) {
  if (caught.fetch_add(1) >= 1) {
    // The helpers have their own process group, so the terminal's Ctrl-C
    // never reached them: they go with us.
    for (auto& child : children)
      if (const pid_t pid = child.load(); pid > 0) ::kill(pid, SIGTERM);
    static const char message[] = "\nlumaret: interrupted\n";
    (void)!::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(130);
  }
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

void track_child(pid_t pid, bool alive) {
  for (auto& child : children) {
    pid_t expected = alive ? 0 : pid;
    if (child.compare_exchange_strong(expected, alive ? pid : 0)) return;
  }
}

std::string mebibytes(std::uint64_t bytes) { return fmt::format("{:.1f} MiB", bytes / 1048576.0); }

void Bar::update(std::uint64_t done, std::uint64_t total, const std::string& unit, std::string_view note) {
  const double fraction = total ? std::min(1.0, static_cast<double>(done) / total) : 0;
  std::string counts = unit == "bytes" ? fmt::format("{} of {}", mebibytes(done), mebibytes(total))
                                       : fmt::format("{}/{}", done, total);
  if (!note.empty()) counts += fmt::format(", {}", note);
  if (::isatty(STDERR_FILENO)) {
    constexpr int width = 30;
    const int filled = static_cast<int>(fraction * width + 0.5);
    fmt::print(stderr, "\r{} [{}{}] {:3.0f}% {}  ", label_, std::string(filled, '#'), std::string(width - filled, '.'),
               fraction * 100, counts);
    std::fflush(stderr);
    drawn_ = true;
    return;
  }
  const int tenth = static_cast<int>(fraction * 10);
  if (tenth != last_tenth_) {
    last_tenth_ = tenth;
    fmt::print(stderr, "{} {:3.0f}% {}\n", label_, fraction * 100, counts);
  }
}

void Bar::finish() {
  if (drawn_) fmt::print(stderr, "\n");
  drawn_ = false;
}

}  // namespace lumaret::client
