/*
 * Splits a descriptor's stream into lines and byte runs through one buffer, whose unread bytes lie
 * between begin_ and end_. read_line, skip_line and discard refill it only when that range is
 * empty; read_exact drains it first and then reads the descriptor directly. They share the
 * position, so a line can be followed by its payload.
 */
#include "lumaret-core/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace lumaret {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` has bytes (or its end) to read: true then, false once
// the deadline passed. Interrupted waits go on.
Result<bool> wait_readable(int fd, Deadline deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      // Worked out again on each turn, so interruptions do not lengthen the wait. Rounding up
      // turns 0.4 ms left into 1, not into an early timeout.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return false;
      // The cap keeps the value within int; if poll runs out first, the loop tests the deadline
      // again.
      timeout = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, timeout);
    // A hang-up or error on the descriptor also counts as ready, and the read that follows reports
    // it.
    if (polled > 0) return true;
    if (polled < 0 && errno != EINTR) return fail(errno_error());
  }
}

// One read into `out`: bytes read, 0 at the end of the stream.
Result<std::size_t> read_some(int fd, char* out, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, out, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(errno_error());
    auto ready = wait_readable(fd, std::nullopt);
    if (!ready) return fail(std::move(ready.error()));
  }
}

}  // namespace

LineReader::LineReader(int fd, std::size_t buffer_size, std::size_t max_line)
    : fd_(fd), max_line_(max_line), buffer_(buffer_size) {}

// Drops whatever the buffer holds, so it may be called only once that is used up. Outcome::Line
// here means only that bytes arrived, not that they contain a newline.
Result<LineReader::Outcome> LineReader::fill(Deadline deadline) {
  begin_ = end_ = 0;
  for (;;) {
    // Waiting before the read keeps a blocking descriptor from holding the call past the deadline.
    if (deadline) {
      auto ready = wait_readable(fd_, deadline);
      if (!ready) return fail(std::move(ready.error()));
      if (!*ready) return Outcome::TimedOut;
    }
    const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    if (got > 0) {
      end_ = static_cast<std::size_t>(got);
      return Outcome::Line;
    }
    if (got == 0) return Outcome::End;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(errno_error());
    // Nothing to read yet on a non-blocking descriptor: wait for it (with a
    // deadline, the wait at the top of the loop does).
    if (!deadline) {
      if (auto ready = wait_readable(fd_, std::nullopt); !ready) return fail(std::move(ready.error()));
    }
  }
}

Result<LineReader::Outcome> LineReader::read_line(std::string& line, Deadline deadline) {
  line.clear();
  for (;;) {
    if (begin_ == end_) {
      auto filled = fill(deadline);
      if (!filled) return filled;
      // Text before the end of the stream counts as a line even without its newline.
      if (*filled == Outcome::End) return line.empty() ? Outcome::End : Outcome::Line;
      if (*filled != Outcome::Line) return filled;
    }
    const char* start = buffer_.data() + begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    const std::size_t take = newline ? static_cast<std::size_t>(newline - start) : end_ - begin_;
    // `line` never outgrows max_line_, so the subtraction cannot wrap. With a limit of 10, 8 bytes
    // gathered and 5 more found, 2 are kept and the line is too long.
    if (take > max_line_ - line.size()) {
      line.append(start, max_line_ - line.size());
      // Stops in front of the newline if one was found, so that a following skip_line ends this
      // line and does not swallow the next.
      begin_ += take;
      return Outcome::TooLong;
    }
    line.append(start, take);
    begin_ += take;
    if (newline) {
      ++begin_;
      return Outcome::Line;
    }
  }
}

// Keeps no state but the position, so after a timeout another call carries on with the same line.
Result<LineReader::Outcome> LineReader::skip_line(Deadline deadline) {
  for (;;) {
    if (begin_ == end_) {
      auto filled = fill(deadline);
      if (!filled || *filled != Outcome::Line) return filled;
    }
    const char* start = buffer_.data() + begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    if (newline) {
      begin_ += static_cast<std::size_t>(newline - start) + 1;
      return Outcome::Line;
    }
    begin_ = end_;
  }
}

Result<std::size_t> LineReader::read_exact(std::span<std::byte> out) {
  // Bytes read ahead along with an earlier line come first, or the payload would lose its start.
  const std::size_t buffered = std::min(out.size(), end_ - begin_);
  if (buffered > 0) std::memcpy(out.data(), buffer_.data() + begin_, buffered);
  begin_ += buffered;
  std::size_t done = buffered;
  // The rest goes straight into the caller's buffer: no second copy.
  while (done < out.size()) {
    auto got = read_some(fd_, reinterpret_cast<char*>(out.data()) + done, out.size() - done);
    if (!got) return fail(std::move(got.error()));
    // An early end is not an error here: the caller learns of it from a count below out.size().
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

Result<unsigned __int128> LineReader::discard(unsigned __int128 count) {
  unsigned __int128 done = 0;
  while (done < count) {
    if (begin_ == end_) {
      auto filled = fill(std::nullopt);
      if (!filled) return fail(std::move(filled.error()));
      if (*filled == Outcome::End) break;
    }
    // The minimum is taken in 128 bits and is at most what the buffer holds, so narrowing it loses
    // nothing.
    const auto take = static_cast<std::size_t>(std::min<unsigned __int128>(count - done, end_ - begin_));
    begin_ += take;
    done += take;
  }
  return done;
}

}  // namespace lumaret
