// Line framing across buffer refills, at the cap, against a clock, and the
// payload bytes between lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lumaret-core/line_reader.h"

namespace lumaret {
namespace {

using Outcome = LineReader::Outcome;

// Owns both ends of a pipe. An entry of -1 in `fds` means that end is closed or was never opened,
// and the destructor skips it, so an end a test has already closed is not closed twice.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  // Expects one `write` call to take all the bytes. When the same thread reads afterwards, the
  // bytes have to fit into what the pipe holds, or this call would block with nobody draining the
  // other end.
  void write(const std::string& bytes) {
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Closing the write end is what lets the reader see the end of the stream; while it stays open,
  // an empty pipe only means that more may come.
  void write_and_close(const std::string& bytes) {
    write(bytes);
    ::close(fds[1]);
    // Marks the end as closed for the destructor. The system may have given the old number to
    // another descriptor by then, and a second close would hit that one.
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

// Folds an error and the four outcomes into one string, so a single EXPECT_EQ covers both and a
// failure prints the system's reason instead of an enum number.
std::string name_of(const Result<Outcome>& outcome) {
  if (!outcome) return "error " + outcome.error().message();
  switch (*outcome) {
    case Outcome::Line: return "line";
    case Outcome::End: return "end";
    case Outcome::TooLong: return "too long";
    case Outcome::TimedOut: return "timed out";
  }
  return "?";
}

// Reads everything, noting each outcome and line; skips the rest of a line
// that is too long, as the bridge's loop does, noting the start it kept.
std::vector<std::string> transcript(const std::string& input, std::size_t buffer, std::size_t cap) {
  Pipe pipe;
  // The whole input goes in before the reader exists, so the inputs in the table must stay small
  // enough for the pipe to hold.
  pipe.write_and_close(input);
  LineReader reader(pipe.fds[0], buffer, cap);
  std::vector<std::string> seen;
  std::string line;
  for (;;) {
    const auto outcome = reader.read_line(line);
    if (outcome && *outcome == Outcome::Line) {
      seen.push_back("line " + line);
    } else if (outcome && *outcome == Outcome::TooLong) {
      seen.push_back("too long, kept " + line);
      // After a line that is too long, the reader still stands inside it. `skip_line` answers Line
      // once it has passed the line feed, and reading goes on. With "abcdef" and a cap of 5 there
      // is no line feed, so it answers End and the transcript closes with "end".
      if (const auto skipped = reader.skip_line(); !skipped || *skipped != Outcome::Line) {
        seen.push_back(name_of(skipped));
        return seen;
      }
    } else {
      seen.push_back(name_of(outcome));
      return seen;
    }
  }
}

// The cap counts the bytes before the line feed: at a cap of 5, "abcde" passes whole, while
// "abcdef" is too long and leaves its first five bytes in the line. A last line without a line
// feed still counts as a line, as "ij" shows.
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
      {"at the cap", "abcde\nabcdef\nxy\n", 5, {"line abcde", "too long, kept abcde", "line xy", "end"}},
      {"over the cap by the line feed's place", "abcdef", 5, {"too long, kept abcde", "end"}},
      {"over the cap across many refills", std::string(50, 'a') + "\nok", 5,
       {"too long, kept aaaaa", "line ok", "end"}},
      {"carriage returns are data", "a\r\n", 5, {"line a\r", "end"}},
  };
  for (const auto& c : cases) {
    // Size 1 forces a refill for each byte. For "abc\ndef\n", size 3 puts the line feed first in
    // the second fill and size 4 puts it last in the first. Size 64 holds any input of the table
    // at once.
    for (const std::size_t buffer : {1, 3, 4, 64}) {
      SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffer));
      EXPECT_EQ(transcript(c.input, buffer, c.cap), c.expected);
    }
  }
}

TEST(LineReader, ADeadlineEndsTheWaitButKeepsNothingHalfRead) {
  Pipe pipe;
  pipe.write("partial");
  LineReader reader(pipe.fds[0], 8192, 1024);
  std::string line;
  // The write end stays open and no line feed ever comes, so nothing but the clock can end this
  // read.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  EXPECT_EQ(name_of(reader.read_line(line, deadline)), "timed out");
  // A deadline already past does not even wait.
  EXPECT_EQ(name_of(reader.read_line(line, std::chrono::steady_clock::now())), "timed out");
  EXPECT_EQ(name_of(reader.skip_line(std::chrono::steady_clock::now())), "timed out");
}

TEST(LineReader, PayloadsFollowTheirLineFromTheSameBuffer) {
  Pipe pipe;
  std::string payload(100000, '\0');
  // Since 7 is odd, the low byte of `i * 7` runs through all 256 values. The payload therefore
  // holds line feeds and NULs, which would cut it short if it were treated as text.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  // Writes go from a thread: the input is larger than a pipe holds.
  std::thread writer([&] { pipe.write_and_close("put 100000\n" + payload + "drop 5\n12345next\nlast 9\n1234"); });
  // The buffer is far smaller than the payload, so its first bytes come from what was buffered
  // along with the line and the rest from later reads. The cap of 64 limits lines, not payloads.
  LineReader reader(pipe.fds[0], 4096, 64);
  std::string line;

  ASSERT_EQ(name_of(reader.read_line(line)), "line");
  EXPECT_EQ(line, "put 100000");
  std::string got(payload.size(), 'x');
  auto read = reader.read_exact(std::as_writable_bytes(std::span(got.data(), got.size())));
  ASSERT_TRUE(read) << read.error().describe();
  EXPECT_EQ(*read, payload.size());
  EXPECT_EQ(got, payload);

  ASSERT_EQ(name_of(reader.read_line(line)), "line");
  EXPECT_EQ(line, "drop 5");
  auto dropped = reader.discard(5);
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(*dropped == 5);
  ASSERT_EQ(name_of(reader.read_line(line)), "line");
  // No line feed stands between "12345" and "next", so dropping one byte more or fewer than five
  // would change this line.
  EXPECT_EQ(line, "next");

  ASSERT_EQ(name_of(reader.read_line(line)), "line");
  EXPECT_EQ(line, "last 9");
  // The stream ends four bytes into a nine-byte payload.
  std::string tail(9, 'x');
  read = reader.read_exact(std::as_writable_bytes(std::span(tail.data(), tail.size())));
  ASSERT_TRUE(read);
  // Running into the end of the stream is not an error for `read_exact`: it succeeds with the
  // smaller count, and the caller has to compare that with what it asked for.
  EXPECT_EQ(*read, 4u);
  EXPECT_EQ(tail.substr(0, 4), "1234");
  // A claimed size far past anything the stream holds drops only what is there.
  dropped = reader.discard(static_cast<unsigned __int128>(1) << 100);
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(*dropped == 0);
  writer.join();
}

TEST(LineReader, ANonBlockingDescriptorIsWaitedForNotFailed) {
  Pipe pipe;
  // Adds O_NONBLOCK to the flags already set. A read from the empty pipe now fails at once with
  // EAGAIN, which the reader must take as a reason to wait and not as a failure.
  ASSERT_EQ(::fcntl(pipe.fds[0], F_SETFL, ::fcntl(pipe.fds[0], F_GETFL) | O_NONBLOCK), 0);
  LineReader reader(pipe.fds[0], 64, 64);
  std::thread writer([&] {
    // The delay lets the read below start while the pipe is still empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pipe.write_and_close("late\n");
  });
  std::string line;
  const auto outcome = reader.read_line(line);
  writer.join();
  EXPECT_EQ(name_of(outcome), "line");
  EXPECT_EQ(line, "late");
}

TEST(LineReader, AFailedReadGivesTheSystemsReason) {
  Pipe pipe;
  // The write end cannot be read from.
  LineReader reader(pipe.fds[1], 64, 64);
  std::string line;
  // Reading from a descriptor open only for writing fails with EBADF, and `name_of` puts "error "
  // before the message.
  EXPECT_EQ(name_of(reader.read_line(line)), std::string("error ") + std::strerror(EBADF));
}

}  // namespace
}  // namespace lumaret
