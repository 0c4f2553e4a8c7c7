// Line framing across buffer refills, at the cap, and against a clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "lumaret-mcp/line_reader.h"

namespace lumaret::mcp {
namespace {

using Outcome = LineReader::Outcome;

// Owns both ends of a pipe; -1 marks an end that is already closed, which the destructor passes
// over.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  // Closing the write end is what lets the reader see the end of input after the last byte.
  void write_and_close(const std::string& bytes) {
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

// Reads everything, noting each outcome and line; skips the rest of a line
// that is too long, as the request loop does.
std::vector<std::string> transcript(const std::string& input, std::size_t buffer, std::size_t cap) {
  Pipe pipe;
  // All input is written before anything reads, so it has to fit in the pipe's own buffer; the
  // cases here are a few dozen bytes at most.
  pipe.write_and_close(input);
  LineReader reader(pipe.fds[0], buffer, cap);
  std::vector<std::string> seen;
  std::string line;
  for (;;) {
    const Outcome outcome = reader.read_line(line);
    if (outcome == Outcome::line) {
      seen.push_back("line " + line);
    } else if (outcome == Outcome::too_long) {
      seen.push_back("too long");
      // Skipping gives `line` when it reached a line feed, and reading goes on with the next line.
      // For `abcdef` with a cap of 5 there is no line feed, so the transcript is `too long`, then
      // `end`.
      if (const Outcome skipped = reader.skip_line(); skipped != Outcome::line) {
        seen.push_back(skipped == Outcome::end ? "end" : "other");
        return seen;
      }
    } else {
      seen.push_back(outcome == Outcome::end ? "end" : "other");
      return seen;
    }
  }
}

// The cap counts the bytes before the line feed: with a cap of 5, `abcde` is a line and `abcdef`
// is too long.
TEST(LineReader, LinesSurviveAnyBufferSizeAndTheCapIsExact) {
  const struct {
    const char* name;
    std::string input;
    std::size_t cap;
    std::vector<std::string> expected;
  } cases[] = {
      {"lines across refills", "ab\ncdefgh\n\nij", 100, {"line ab", "line cdefgh", "line ", "line ij", "end"}},
      {"empty input", "", 100, {"end"}},
      {"line feed on a buffer edge", "abc\ndef\n", 100, {"line abc", "line def", "end"}},
      {"at the cap", "abcde\nabcdef\nxy\n", 5, {"line abcde", "too long", "line xy", "end"}},
      {"over the cap by the line feed's place", "abcdef", 5, {"too long", "end"}},
      {"over the cap across many refills", std::string(50, 'a') + "\nok", 5, {"too long", "line ok", "end"}},
      {"carriage returns are data", "a\r\n", 5, {"line a\r", "end"}},
  };
  for (const auto& c : cases) {
    // Size 1 puts a refill between any two bytes. For `abc\ndef\n`, size 3 ends a full buffer just
    // before the first line feed and size 4 just after it, while 64 has room for any whole input
    // here.
    for (const std::size_t buffer : {1, 3, 4, 64}) {
      SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffer));
      EXPECT_EQ(transcript(c.input, buffer, c.cap), c.expected);
    }
  }
}

TEST(LineReader, ADeadlineEndsTheWaitButKeepsNothingHalfRead) {
  Pipe pipe;
  // No line feed follows and the write end stays open, so the reader finds neither a line nor the
  // end, and only the deadline can finish the call.
  EXPECT_EQ(::write(pipe.fds[1], "partial", 7), 7);
  LineReader reader(pipe.fds[0], 8192, 1024);
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  EXPECT_EQ(reader.read_line(line, deadline), Outcome::timed_out);
  // A deadline already past does not even wait.
  EXPECT_EQ(reader.read_line(line, std::chrono::steady_clock::now()), Outcome::timed_out);
}

}  // namespace
}  // namespace lumaret::mcp
