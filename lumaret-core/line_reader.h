// Lines (and the bytes between them) from a descriptor through one fixed
// buffer. A line may be far longer than the buffer, up to a cap, so a peer
// that never ends its line cannot grow memory without bound; an optional
// deadline bounds the wait for bytes. What to do with an over-long line is
// the caller's: skip it, answer it, or keep its start.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumaret-core/result.h"

namespace lumaret {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

class LineReader {
 public:
  enum class Outcome {
    Line,      // a line was read (through its line feed, or to the end of the stream)
    End,       // the stream ended before any byte of a line
    TooLong,   // the line passed the cap; its rest, through the line feed, is unread
    TimedOut,  // the deadline passed before the line was complete
  };

  // Reads `fd` (not owned) through a buffer of `buffer_size` bytes; lines
  // longer than `max_line` bytes (line feed excluded) are refused.
  LineReader(int fd, std::size_t buffer_size, std::size_t max_line);

  // Reads up to and including the next line feed, or up to the end of the
  // stream. `line` receives the bytes without the line feed; on `TooLong` it
  // holds the line's first `max_line` bytes. Interrupted reads are retried; a
  // descriptor with nothing to read yet is waited for. Fails with the
  // system's text when reading fails.
  Result<Outcome> read_line(std::string& line, Deadline deadline = std::nullopt);

  // Drops bytes through the next line feed: `Line` once it is dropped, `End`
  // when the stream ended first, `TimedOut` when the deadline passed first.
  Result<Outcome> skip_line(Deadline deadline = std::nullopt);

  // Fills `out` from the bytes after the last line read: buffered ones first,
  // the rest straight from the descriptor. Returns how many bytes came, fewer
  // than `out.size()` only when the stream ended.
  Result<std::size_t> read_exact(std::span<std::byte> out);

  // Reads and drops up to `count` bytes in buffer-sized pieces; `count` may
  // exceed what any stream holds (a claimed size), so it is wide. Returns how
  // many were dropped, fewer only when the stream ended.
  Result<unsigned __int128> discard(unsigned __int128 count);

 private:
  // Refills the empty buffer: `Line` when bytes came, `End` or `TimedOut`.
  Result<Outcome> fill(Deadline deadline);

  int fd_;
  std::size_t max_line_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace lumaret
