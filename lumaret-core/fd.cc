/*
 * Wraps the system calls so that a caller sees either the whole job done or one error. The writers
 * loop, cutting from their spans what the kernel took; the two-part writer hands over to the plain
 * one once either part is used up.
 */
#include "lumaret-core/fd.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace lumaret {

void Fd::reset() {
  // Linux and macOS release the descriptor even when close is interrupted,
  // so it is never retried.
  if (fd_ >= 0) ::close(fd_);
  // Keeps a later reset or the destructor from closing a number that may by then belong to another
  // file.
  fd_ = -1;
}

Status write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return fail(errno_error());
    // Without this, a descriptor that takes nothing would keep the loop running forever.
    if (put == 0) return fail("write accepted no bytes");
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

Status write_all(int fd, std::span<const std::byte> head, std::span<const std::byte> tail) {
  while (!head.empty() && !tail.empty()) {
    iovec parts[2] = {{const_cast<std::byte*>(head.data()), head.size()},
                      {const_cast<std::byte*>(tail.data()), tail.size()}};
    const ssize_t put = ::writev(fd, parts, 2);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return fail(errno_error());
    if (put == 0) return fail("write accepted no bytes");
    auto done = static_cast<std::size_t>(put);
    // A short write can end in either part: with a head of 10 and a tail of 100, 30 bytes taken
    // finish the head and leave 80 of the tail.
    const std::size_t from_head = std::min(done, head.size());
    head = head.subspan(from_head);
    tail = tail.subspan(done - from_head);
  }
  if (auto written = write_all(fd, head); !written) return written;
  return write_all(fd, tail);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  // Called straight after the failing call, so errno is read before the Fd's close can change it.
  const auto failed = [&path] { return fail(errno_error().context(fmt::format("reading {}", path.string()))); };
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return failed();
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed();
    if (got == 0) return text;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace lumaret
