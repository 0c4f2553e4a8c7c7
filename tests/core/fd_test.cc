// Descriptor ownership, complete writes through a pipe that takes little at
// a time, and whole-file reads whose failures name the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <thread>

#include "lumaret-core/fd.h"
#include "tests/support/temp_env.h"

namespace lumaret {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Fd, ClosesOnceWhenItsLastOwnerGoes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Fd reader(fds[0]);
    Fd writer(fds[1]);
    Fd moved(std::move(reader));
    EXPECT_FALSE(reader);
    EXPECT_EQ(moved.get(), fds[0]);
    // Assigning over an owner closes what it held.
    moved = std::move(writer);
    EXPECT_FALSE(is_open(fds[0]));
    EXPECT_TRUE(is_open(fds[1]));
  }
  EXPECT_FALSE(is_open(fds[1]));
}

TEST(WriteAll, ShortWritesAddUpToEverything) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Fd reader(fds[0]), writer(fds[1]);
  // Far more than a pipe holds, so the writes come back short while the
  // reader drains.
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  std::string got;
  std::thread drain([&] {
    char chunk[4096];
    for (ssize_t n; (n = ::read(reader.get(), chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
  });
  const auto written = write_all(writer.get(), bytes);
  writer.reset();
  drain.join();
  ASSERT_TRUE(written) << written.error().describe();
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
}

// A head and a tail in one gathered write: short writes may stop inside
// either, and the bytes still arrive whole and in order.
TEST(WriteAll, GatheredHeadAndTailArriveInOrder) {
  struct Case {
    const char* name;
    std::size_t head, tail;
  };
  const Case cases[] = {{"short head, long tail", 5, 3 << 20}, {"long head, long tail", 2 << 20, 2 << 20},
                        {"empty head", 0, 100000}, {"empty tail", 100000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Fd reader(fds[0]), writer(fds[1]);
    std::string head(c.head, 'h'), tail(c.tail, '\0');
    for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<char>(i % 253);
    std::string got;
    std::thread drain([&] {
      char chunk[4096];
      for (ssize_t n; (n = ::read(reader.get(), chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
    });
    const auto written = write_all(writer.get(), std::as_bytes(std::span(head)), std::as_bytes(std::span(tail)));
    writer.reset();
    drain.join();
    ASSERT_TRUE(written) << written.error().describe();
    EXPECT_TRUE(got == head + tail);
  }
}

TEST(WriteAll, AClosedPeerIsTheSystemsError) {
  const auto old = std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Fd writer(fds[1]);
  ::close(fds[0]);
  const auto written = write_all(writer.get(), std::string_view("x"));
  std::signal(SIGPIPE, old);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), std::strerror(EPIPE));
}

TEST(ReadFile, ReadsEverythingOrNamesTheFile) {
  test::TempDir dir;
  const std::string big(200000, 'z');
  std::ofstream(dir / "big", std::ios::binary) << big;
  std::ofstream(dir / "empty", std::ios::binary);

  auto content = read_file(dir / "big");
  ASSERT_TRUE(content) << content.error().describe();
  EXPECT_TRUE(*content == big);
  content = read_file(dir / "empty");
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, "");

  const struct {
    const char* name;
    std::filesystem::path path;
    int cause;
  } failures[] = {
      {"missing", dir / "missing", ENOENT},
      {"a directory", dir.path(), EISDIR},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    auto failed = read_file(c.path);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "reading " + c.path.string());
    EXPECT_EQ(failed.error().root(), std::strerror(c.cause));
  }
}

}  // namespace
}  // namespace lumaret
