#include "lumaret-raw-helper/output.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace lumaret::raw {

Result<std::optional<LineReader::Line>> LineReader::read_line() {
  Line line;
  std::size_t scanned = start_;
  for (;;) {
    const auto newline = buffer_.find('\n', scanned);
    if (newline != std::string::npos) {
      const std::size_t length = newline - start_;
      const std::size_t keep = std::min(length, max_line - line.text.size());
      line.text.append(buffer_, start_, keep);
      if (keep < length) line.cut = true;
      start_ = newline + 1;
      return line;
    }
    // Keep at most max_line bytes of a line; drop the rest as it arrives.
    if (line.text.size() + (buffer_.size() - start_) > max_line) {
      const std::size_t keep = max_line - line.text.size();
      line.text.append(buffer_, start_, keep);
      line.cut = true;
      buffer_.clear();
      start_ = 0;
    } else if (start_ > 0 && start_ >= buffer_.size() / 2) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    scanned = buffer_.size();
    if (eof_) {
      if (buffer_.size() == start_ && line.text.empty() && !line.cut) return std::nullopt;
      line.text.append(buffer_, start_, std::min(buffer_.size() - start_, max_line - line.text.size()));
      buffer_.clear();
      start_ = 0;
      return line;
    }
    char chunk[65536];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error().context("reading standard input"));
    }
    if (got == 0) eof_ = true;
    else buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

Status Output::write_all(const std::byte* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd_, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error().context("writing standard output"));
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return {};
}

Status Output::write(std::span<const std::byte> bytes) {
  if (used_ + bytes.size() <= capacity) {
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }
  if (auto flushed = flush(); !flushed) return flushed;
  if (bytes.size() >= capacity) return write_all(bytes.data(), bytes.size());
  std::memcpy(buffer_.data(), bytes.data(), bytes.size());
  used_ = bytes.size();
  return {};
}

Status Output::flush() {
  const std::size_t size = used_;
  used_ = 0;
  return write_all(buffer_.data(), size);
}

Status write_floats(Output& out, std::span<const float> values) {
  // Each piece is copied into a small staging area, swapped to little-endian
  // where needed, and written from there: the kernel copies from a few hot
  // pages several times faster than it streams a large cold buffer into a pipe.
  constexpr std::size_t stage_floats = 16384;  // 64 KiB, one default pipe's worth
  std::vector<std::uint32_t> stage(stage_floats);
  for (std::size_t at = 0; at < values.size(); at += float_chunk) {
    const auto chunk = values.subspan(at, std::min(float_chunk, values.size() - at));
    for (std::size_t part = 0; part < chunk.size(); part += stage_floats) {
      const std::size_t count = std::min(stage_floats, chunk.size() - part);
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(stage.data(), chunk.data() + part, count * sizeof(float));
      } else {
        for (std::size_t i = 0; i < count; ++i) {
          const auto bits = std::bit_cast<std::uint32_t>(chunk[part + i]);
          stage[i] = (bits >> 24) | ((bits >> 8) & 0xFF00u) | ((bits << 8) & 0xFF0000u) | (bits << 24);
        }
      }
      if (auto written = out.write(std::as_bytes(std::span(stage.data(), count))); !written) return written;
    }
  }
  return {};
}

}  // namespace lumaret::raw
