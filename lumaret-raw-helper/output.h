// Standard input and output of the RAW helper: request lines in, reply lines
// and float blocks out through one small buffer.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lumaret-core/line_reader.h"
#include "lumaret-core/result.h"

namespace lumaret::raw {

// Reads request lines from a file descriptor. A line longer than the limit
// is read to its end but only its first `kMaxLine` bytes are kept.
class LineReader {
 public:
  static constexpr std::size_t kMaxLine = 1 << 20;
  explicit LineReader(int fd) : lines_(fd, 64 * 1024, kMaxLine) {}

  struct Line {
    std::string text;  // without the line feed
    bool cut = false;  // the line was longer than kMaxLine
  };
  // The next line; nothing at the end of input. A last line without a line
  // feed counts. Fails with the context "reading standard input".
  Result<std::optional<Line>> read_line();

 private:
  lumaret::LineReader lines_;
};

// Buffered writes to a file descriptor. Writes larger than the buffer go
// straight to the descriptor once what is buffered has gone.
class Output {
 public:
  static constexpr std::size_t kCapacity = 8192;
  explicit Output(int fd) : fd_(fd) {}

  Status write(std::span<const std::byte> bytes);
  Status write(std::string_view text) { return write(std::as_bytes(std::span(text.data(), text.size()))); }
  Status flush();

 private:
  Status write_out(std::span<const std::byte> bytes);

  int fd_;
  std::array<std::byte, kCapacity> buffer_{};
  std::size_t used_ = 0;
};

// Floats per piece handed to the output (1 MiB).
inline constexpr std::size_t kFloatChunk = 262144;

// `values` as 4-byte little-endian floats, in pieces of kFloatChunk.
Status write_floats(Output& out, std::span<const float> values);

}  // namespace lumaret::raw
