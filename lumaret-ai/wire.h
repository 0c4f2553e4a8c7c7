// Framing of the helper's pipes: a buffered reader for request lines and
// payloads, and the 8192-byte reply writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lumaret-core/result.h"

namespace lumaret::ai {

// Reads request lines and payloads from one file descriptor through one
// buffer, so a payload starts right after its line's newline.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd), buffer_(64 * 1024) {}

  // The longest request line kept; far above any real request (a prompt).
  static constexpr std::size_t kMaxLine = 1 << 20;

  enum class Line { end, complete, too_long };

  // Reads bytes up to and including the next newline, or to the end of input.
  // `end` when the input ended before any byte; `too_long` when the line was
  // over kMaxLine, in which case it was skipped to its newline without being
  // kept. An error when reading fails or the line is not valid UTF-8.
  Result<Line> read_line(std::string& line);

  // Fills `out` completely. Ending inside it is an error.
  Status read_exact(std::span<std::uint8_t> out);

  // Reads and drops `count` bytes in bounded pieces; `count` may exceed what
  // any input holds (a claimed size), so it is wide.
  Status discard(unsigned __int128 count);

 private:
  // Refills the buffer; returns the bytes now available (0 at end of input).
  Result<std::size_t> fill();

  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Buffers reply bytes in 8192 bytes and writes them to one file descriptor.
class Writer {
 public:
  static constexpr std::size_t kCapacity = 8192;
  explicit Writer(int fd) : fd_(fd) { buffer_.reserve(kCapacity); }

  Status write(std::span<const std::uint8_t> bytes);
  Status write(std::string_view text) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  Status flush();

 private:
  Status write_all(const std::uint8_t* data, std::size_t size);

  int fd_;
  std::vector<std::uint8_t> buffer_;
};

bool valid_utf8(std::string_view text);

}  // namespace lumaret::ai
