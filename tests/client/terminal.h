// Runs the client with its standard error on a pseudo-terminal of a given
// width, as a person at a terminal has it, and collects what it draws there.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/pipe_driver.h"

namespace lumaret::test {

class Terminal {
 public:
  // `raw`: bytes pass both ways unchanged; otherwise the terminal edits
  // lines as a shell's does (Ctrl-D ends the input).
  explicit Terminal(int columns, bool raw = true) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    char name[128];
    if (::openpty(&controller_, &terminal_, name, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    path_ = name;
    // Bytes pass unchanged: no "\n" turned into "\r\n".
    if (raw) {
      termios modes{};
      ::tcgetattr(terminal_, &modes);
      ::cfmakeraw(&modes);
      ::tcsetattr(terminal_, TCSANOW, &modes);
    }
    reader_ = std::thread([this] {
      while (!stop_) {
        pollfd fd{controller_, POLLIN, 0};
        if (::poll(&fd, 1, 20) <= 0) continue;
        char chunk[4096];
        const ssize_t got = ::read(controller_, chunk, sizeof chunk);
        if (got <= 0) continue;
        std::lock_guard lock(mutex_);
        text_.append(chunk, static_cast<std::size_t>(got));
      }
    });
  }
  ~Terminal() {
    if (!stop_.exchange(true)) reader_.join();
    ::close(controller_);
    ::close(terminal_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // `program args...` with standard error on this terminal, standard input
  // and output on the driver's pipes.
  std::vector<std::string> command(const std::string& program, const std::vector<std::string>& args) const {
    std::vector<std::string> words{"-c", "exec \"$0\" \"$@\" 2>\"" + path_ + "\"", program};
    words.insert(words.end(), args.begin(), args.end());
    return words;
  }

  // `program args...` with standard input read from this terminal.
  std::vector<std::string> input_command(const std::string& program, const std::vector<std::string>& args) const {
    std::vector<std::string> words{"-c", "exec \"$0\" \"$@\" <\"" + path_ + "\"", program};
    words.insert(words.end(), args.begin(), args.end());
    return words;
  }
  // Types Ctrl-D: the end of input for a program reading this terminal.
  void end_input() const { (void)!::write(controller_, "\x04", 1); }

  // Everything drawn so far.
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // Waits until `needle` was drawn or `limit` passed; true when it was.
  bool wait_for(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (text().find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Everything drawn, once the program has ended: the reader stops and what
  // is still in the terminal's buffer is read.
  std::string finish() {
    if (!stop_.exchange(true)) reader_.join();
    for (;;) {
      pollfd fd{controller_, POLLIN, 0};
      if (::poll(&fd, 1, 0) <= 0) break;
      char chunk[4096];
      const ssize_t got = ::read(controller_, chunk, sizeof chunk);
      if (got <= 0) break;
      text_.append(chunk, static_cast<std::size_t>(got));
    }
    return text_;
  }

 private:
  int controller_ = -1;
  int terminal_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string text_;
  std::thread reader_;
};

// The frames of a bar as drawn: the texts between carriage returns and line
// feeds, each without the clear-to-end-of-line that follows it.
inline std::vector<std::string> frames(const std::string& drawn) {
  std::vector<std::string> out;
  std::string frame;
  for (char c : drawn) {
    if (c == '\r' || c == '\n') {
      if (!frame.empty()) out.push_back(frame.substr(0, frame.find("\x1b[K")));
      frame.clear();
    } else {
      frame += c;
    }
  }
  if (!frame.empty()) out.push_back(frame.substr(0, frame.find("\x1b[K")));
  return out;
}

inline int columns_of(const std::string& text) {
  int width = 0;
  for (unsigned char c : text) width += (c & 0xC0) != 0x80;
  return width;
}

}  // namespace lumaret::test
