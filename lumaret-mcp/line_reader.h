// Lines from a descriptor through a fixed buffer. A line may be far longer
// than the buffer, up to a cap, so a peer that never ends its line cannot
// grow memory without bound; an optional deadline bounds the wait for bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace lumaret::mcp {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

class LineReader {
 public:
  enum class Outcome {
    line,       // a line was read (through its line feed, or to the end of the stream)
    end,        // the stream ended before any byte of a line
    failed,     // reading failed
    too_long,   // the line passed `max_line` bytes; its rest, through the line feed, is unread
    timed_out,  // the deadline passed before the line was complete
  };

  // Reads `fd` (not owned) through a buffer of `buffer_size` bytes; lines
  // longer than `max_line` bytes (line feed excluded) are refused.
  LineReader(int fd, std::size_t buffer_size, std::size_t max_line);

  // Reads up to and including the next line feed, or up to the end of the
  // stream. `line` receives the bytes without the line feed. Interrupted
  // reads are retried.
  Outcome read_line(std::string& line, Deadline deadline = std::nullopt);

  // Drops bytes through the next line feed: `line` once it is dropped, else
  // why the stream stopped.
  Outcome skip_line();

 private:
  // Refills the empty buffer: `line` when bytes came, else why not.
  Outcome fill(Deadline deadline);

  int fd_;
  std::size_t max_line_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace lumaret::mcp
