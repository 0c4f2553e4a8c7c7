#include "lumaret-mcp/line_reader.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace lumaret::mcp {

LineReader::LineReader(int fd, std::size_t buffer_size, std::size_t max_line)
    : fd_(fd), max_line_(max_line), buffer_(buffer_size) {}

LineReader::Outcome LineReader::fill(Deadline deadline) {
  begin_ = end_ = 0;
  for (;;) {
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Outcome::timed_out;
      pollfd ready{fd_, POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (polled < 0 && errno != EINTR) return Outcome::failed;
      if (polled <= 0) continue;
    }
    const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    if (got > 0) {
      end_ = static_cast<std::size_t>(got);
      return Outcome::line;
    }
    if (got == 0) return Outcome::end;
    if (errno != EINTR && errno != EAGAIN) return Outcome::failed;
  }
}

LineReader::Outcome LineReader::read_line(std::string& line, Deadline deadline) {
  line.clear();
  for (;;) {
    if (begin_ == end_) {
      const Outcome filled = fill(deadline);
      if (filled == Outcome::end) return line.empty() ? Outcome::end : Outcome::line;
      if (filled != Outcome::line) return filled;
    }
    const char* start = buffer_.data() + begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    const std::size_t take = newline ? static_cast<std::size_t>(newline - start) : end_ - begin_;
    if (take > max_line_ - line.size()) {
      begin_ += take;
      line.clear();
      return Outcome::too_long;
    }
    line.append(start, take);
    begin_ += take;
    if (newline) {
      ++begin_;
      return Outcome::line;
    }
  }
}

LineReader::Outcome LineReader::skip_line() {
  for (;;) {
    if (begin_ == end_) {
      const Outcome filled = fill(std::nullopt);
      if (filled != Outcome::line) return filled;
    }
    const char* start = buffer_.data() + begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    if (newline) {
      begin_ += static_cast<std::size_t>(newline - start) + 1;
      return Outcome::line;
    }
    begin_ = end_;
  }
}

}  // namespace lumaret::mcp
