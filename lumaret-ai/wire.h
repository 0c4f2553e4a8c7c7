// Framing of the helper's pipes: request lines and payloads in, and the
// 8192-byte reply writer out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lumaret-core/line_reader.h"
#include "lumaret-core/result.h"

namespace lumaret::ai {

// Reads request lines and payloads from one file descriptor through one
// buffer, so a payload starts right after its line's line feed.
class Reader {
 public:
  // The longest request line kept, line feed included; far above any real
  // request (a prompt).
  static constexpr std::size_t kMaxLine = 1 << 20;

  explicit Reader(int fd) : lines_(fd, 64 * 1024, kMaxLine - 1) {}

  enum class Line { End, Complete, TooLong };

  // Reads bytes up to the next line feed, or to the end of input; `line` gets
  // them without the line feed. `End` when the input ended before any byte;
  // `TooLong` when the line was over kMaxLine, in which case it was skipped
  // to its line feed without being kept. An error when reading fails or the
  // line is not valid UTF-8.
  Result<Line> read_line(std::string& line);

  // Fills `out` completely. Ending inside it is an error.
  Status read_exact(std::span<std::uint8_t> out);

  // Reads a payload of `size` bytes into `out` (resized to `size`), growing it
  // only as the bytes arrive: a first step, then at most what has arrived, at
  // a time. A size that a request only claims costs nothing until its bytes
  // come. Ending inside it is an error.
  Status read_payload(std::vector<std::uint8_t>& out, std::size_t size);

  // The same for one piece of a payload that is read in pieces: `size` bytes
  // after the `offset` bytes already read of a payload of `total` bytes. An
  // end inside it is told in bytes of the whole payload.
  Status read_payload_piece(std::vector<std::uint8_t>& out, std::size_t size, std::uint64_t offset,
                            std::uint64_t total);

  // Reads and drops `count` bytes in bounded pieces; `count` may exceed what
  // any input holds (a claimed size), so it is wide.
  Status discard(unsigned __int128 count);

 private:
  LineReader lines_;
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
  // Flushes what is buffered with `bytes` appended, without copying `bytes`
  // into the buffer: one gathered write for a reply line and its payload.
  Status flush_with(std::span<const std::uint8_t> bytes);

 private:
  Status write_out(std::span<const std::uint8_t> bytes);

  int fd_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace lumaret::ai
