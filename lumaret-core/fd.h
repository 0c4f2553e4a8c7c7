// File descriptors: one owner for each, complete writes, whole-file reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "lumaret-core/result.h"

namespace lumaret {

// Owns one file descriptor (or none, -1) and closes it once, when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the descriptor now; the Fd then owns none.
  void reset();

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, retrying interrupted and short writes. Fails
// with the system's text, or "write accepted no bytes"; the caller adds what
// was being written. On a non-blocking descriptor that is full, the failure
// is the system's "Resource temporarily unavailable".
Status write_all(int fd, std::span<const std::byte> bytes);
inline Status write_all(int fd, std::span<const std::uint8_t> bytes) { return write_all(fd, std::as_bytes(bytes)); }
inline Status write_all(int fd, std::string_view text) {
  return write_all(fd, std::as_bytes(std::span(text.data(), text.size())));
}

// Writes `head` then `tail` as write_all does, gathered into one system call
// where the descriptor takes it all: a reply line and its payload leave
// together without first being copied into one buffer.
Status write_all(int fd, std::span<const std::byte> head, std::span<const std::byte> tail);

// The whole content of the file at `path`. Fails with the context
// "reading {path}" over the system's text.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace lumaret
