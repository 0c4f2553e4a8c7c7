// The progress bar: never wider than the terminal, moving on small work,
// ending at 100 %, and silent when standard error is no terminal.
#include <cstdio>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "lumaret-client/progress.h"

namespace lumaret::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

int columns_of(const std::string& text) {
  int width = 0;
  for (unsigned char c : text) width += (c & 0xC0) != 0x80;
  return width;
}

TEST(ClientProgress, LineFitsTheWidth) {
  struct Case {
    const char* name;
    int columns;
    std::string expected;
  } cases[] = {
      {"wide: 30 cells at most", 120, "installing [###############...............]  50% 5/10"},
      {"narrower: fewer cells", 40, "installing [########........]  50% 5/10"},
      {"no room for a bar", 24, "installing  50% 5/10"},
      {"cut at the right", 12, "installing "},
      {"one column", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = client::bar_line("installing", 0.5, "5/10", c.columns);
    EXPECT_EQ(line, c.expected);
    EXPECT_LE(columns_of(line), std::max(c.columns - 1, 0));
  }
  // Characters, not bytes, are what the terminal counts.
  EXPECT_EQ(client::bar_line("états", 1, "1/1", 9), "états 10");
}

// What a bar wrote, split at its carriage returns and newlines.
struct Drawn {
  std::vector<std::string> frames;
  std::string text;
};

Drawn run_bar(std::optional<int> columns, const std::function<void(client::Bar&)>& work) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&buffer, &size);
  {
    client::Bar bar("installing faces", [columns] { return columns; }, out);
    work(bar);
  }
  std::fclose(out);
  Drawn drawn{{}, std::string(buffer, size)};
  std::free(buffer);
  std::string frame;
  for (char c : drawn.text) {
    if (c == '\r' || c == '\n') {
      if (!frame.empty()) drawn.frames.push_back(frame);
      frame.clear();
    } else {
      frame += c;
    }
  }
  return drawn;
}

TEST(ClientProgress, BarRedrawsInPlaceAndEndsAtFull) {
  const Drawn drawn = run_bar(50, [](client::Bar& bar) {
    for (std::uint64_t done : {0, 20000, 90000, 90000, 150000}) bar.update(done, 180000, "bytes");
    bar.complete();
  });
  // A file of 176 KiB still moves: every new count is a frame; a repeat is not.
  ASSERT_EQ(drawn.frames.size(), 5u) << drawn.text;
  EXPECT_THAT(drawn.frames[1], HasSubstr("20 of 176 KiB"));
  for (const auto& frame : drawn.frames) {
    const std::string shown = frame.substr(0, frame.find("\x1b[K"));
    EXPECT_LE(columns_of(shown), 49) << frame;
    EXPECT_THAT(frame, EndsWith("\x1b[K"));  // what an earlier, longer frame left is cleared
  }
  EXPECT_THAT(drawn.frames.back(), HasSubstr("100% 176 of 176 KiB"));
  EXPECT_THAT(drawn.text, EndsWith("\n"));
  EXPECT_EQ(std::count(drawn.text.begin(), drawn.text.end(), '\n'), 1);
}

TEST(ClientProgress, AbandonedBarEndsItsLineWithoutClaimingFull) {
  const Drawn drawn = run_bar(80, [](client::Bar& bar) { bar.update(3, 10, "steps"); });
  ASSERT_EQ(drawn.frames.size(), 1u);
  EXPECT_THAT(drawn.frames[0], HasSubstr(" 30% 3/10"));
  EXPECT_THAT(drawn.text, EndsWith("\n"));
}

TEST(ClientProgress, ACountWhileTheTotalIsUnknown) {
  const Drawn drawn = run_bar(60, [](client::Bar& bar) {
    bar.tally(0, "3 read");
    bar.tally(2, "5 read, 1.5 photos/s");
    bar.update(5, 5);
  });
  ASSERT_EQ(drawn.frames.size(), 3u) << drawn.text;
  EXPECT_EQ(drawn.frames[0], "installing faces 0 done, 3 read\x1b[K");
  EXPECT_EQ(drawn.frames[1], "installing faces 2 done, 5 read, 1.5 photos/s\x1b[K");
  EXPECT_THAT(drawn.frames[2], HasSubstr("100% 5/5"));
  // Cut to the terminal like a bar.
  const Drawn narrow = run_bar(20, [](client::Bar& bar) { bar.tally(12, "40 read"); });
  ASSERT_EQ(narrow.frames.size(), 1u);
  EXPECT_EQ(narrow.frames[0], "installing faces 12\x1b[K");
}

TEST(ClientProgress, NothingIsDrawnWithoutATerminal) {
  const Drawn drawn = run_bar(std::nullopt, [](client::Bar& bar) {
    for (std::uint64_t done = 0; done <= 10; ++done) bar.update(done, 10, "steps");
    bar.complete();
  });
  EXPECT_EQ(drawn.text, "");
}

TEST(ClientProgress, TerminalWidthIsReadFromTheTerminal) {
  int controller = -1, terminal = -1;
  winsize size{};
  size.ws_col = 57;
  size.ws_row = 20;
  ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, &size), 0);
  EXPECT_EQ(client::terminal_columns(terminal), 57);
  size.ws_col = 91;
  ASSERT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
  EXPECT_EQ(client::terminal_columns(terminal), 91);  // a resized window is followed
  ::close(controller);
  ::close(terminal);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  EXPECT_EQ(client::terminal_columns(pipe_ends[1]), std::nullopt);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

}  // namespace
}  // namespace lumaret::test
