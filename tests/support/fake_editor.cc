/*
 * Answers line-feed-terminated requests on a Unix-domain socket from one background thread, which
 * accepts a connection, serves it to its end and then takes the next. Each request is recorded
 * under the mutex, waiters are woken, and only then does the script produce the answer. Every wait
 * for input also polls a stop pipe, so the destructor can end the thread with one byte before it
 * joins it and closes the descriptors.
 */
#include "tests/support/fake_editor.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumaret::test {

FakeEditor::Script always(std::string line) {
  return [line = std::move(line)](const std::string&) { return FakeEditor::Answer{line + "\n"}; };
}

FakeEditor::FakeEditor(std::string path, Script script, std::optional<std::string> wait_for_file,
                       std::chrono::milliseconds delay)
    : path_(std::move(path)), script_(std::move(script)) {
  if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (!wait_for_file) {
    // Listening before the constructor returns, so a bridge started next finds it.
    run(std::nullopt, delay);
  }
  // The arguments are captured by value because the thread outlives the constructor call.
  thread_ = std::thread([this, wait_for_file, delay] {
    if (wait_for_file) run(wait_for_file, delay);
    // Still -1 if the stop came while waiting for the file, and then nothing is served.
    while (listener_ >= 0 && wait_readable(listener_)) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      ++connections_;
      serve(connection);
      ::close(connection);
    }
  });
}

FakeEditor::~FakeEditor() {
  const char byte = 0;
  // Nobody reads this byte, so the pipe stays readable and every later poll sees the stop as well.
  [[maybe_unused]] const auto put = ::write(stop_[1], &byte, 1);
  // Joined before the descriptors are closed, as the thread still polls them until it ends.
  thread_.join();
  if (listener_ >= 0) ::close(listener_);
  ::close(stop_[0]);
  ::close(stop_[1]);
}

std::vector<std::string> FakeEditor::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeEditor::await_requests(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // Returns at once if enough requests are already there; after a timeout the caller gets the
  // shorter list.
  arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= count; });
  return requests_;
}

void FakeEditor::run(std::optional<std::string> wait_for_file, std::chrono::milliseconds delay) {
  if (wait_for_file) {
    while (!std::filesystem::exists(*wait_for_file)) {
      pollfd stop{stop_[0], POLLIN, 0};
      // The 20 ms timeout doubles as the pause between two looks for the file.
      if (::poll(&stop, 1, 20) > 0) return;
    }
    pollfd stop{stop_[0], POLLIN, 0};
    if (::poll(&stop, 1, static_cast<int>(delay.count())) > 0) return;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing NUL, which the zeroed address supplies; hence >= and not
  // >.
  if (path_.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path_);
  std::memcpy(address.sun_path, path_.data(), path_.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0) {
    throw std::runtime_error("listening on " + path_ + ": " + std::strerror(errno));
  }
  listener_ = fd;
}

bool FakeEditor::wait_readable(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // The stop wins even when `fd` is readable too. A hang-up also counts as ready, and the read
    // that follows finds the end.
    return ready > 0 && !(fds[1].revents & POLLIN);
  }
}

void FakeEditor::serve(int connection) {
  std::string pending;
  char chunk[65536];
  while (wait_readable(connection)) {
    const ssize_t got = ::read(connection, chunk, sizeof chunk);
    if (got <= 0) return;
    pending.append(chunk, static_cast<std::size_t>(got));
    // One read may hold several requests or part of one: "a\nb\nc" yields a and b, and c waits for
    // its line feed.
    for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
      std::string request = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      {
        // Released before the script runs, so a script may itself call requests() without a
        // deadlock.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      arrived_.notify_all();
      const Answer answer = script_(request);
      for (const std::string* piece : {&answer.bytes, &answer.later}) {
        if (piece == &answer.later) {
          if (piece->empty()) break;
          std::this_thread::sleep_for(answer.pause);
        }
        for (std::string_view left = *piece; !left.empty();) {
          // Without MSG_NOSIGNAL, a client that has gone would kill the test process by SIGPIPE. A
          // short send continues with the rest.
          const ssize_t put = ::send(connection, left.data(), left.size(), MSG_NOSIGNAL);
          if (put <= 0) return;
          left.remove_prefix(static_cast<std::size_t>(put));
        }
      }
      if (answer.close) return;
    }
  }
}

}  // namespace lumaret::test
