// The RAW helper's loop as a transcript: whole input in, whole output
// compared, with a decoder that records its calls and answers as told.
#include "lumaret-raw-helper/serve.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace lumaret::test {
namespace {

namespace apple_raw = core::apple_raw;

// An in-memory file standing in for a standard stream.
class MemFile {
 public:
  MemFile() : fd_(::memfd_create("stream", MFD_CLOEXEC)) {}
  ~MemFile() { ::close(fd_); }
  int fd() const { return fd_; }
  void put(std::string_view bytes) {
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd_, 0, SEEK_SET);
  }
  std::string all() const {
    std::string text;
    char chunk[65536];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fd_, chunk, sizeof chunk, at);
      if (got <= 0) return text;
      text.append(chunk, static_cast<std::size_t>(got));
      at += got;
    }
  }

 private:
  int fd_;
};

apple_raw::Region block(std::uint32_t width, std::uint32_t height, float first) {
  apple_raw::Region region;
  region.pixels = apple_raw::FloatBuffer::zeroed(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < region.pixels.size(); ++i) region.pixels.data()[i] = first + static_cast<float>(i);
  region.width = region.full_width = width;
  region.height = region.full_height = height;
  return region;
}

std::string bytes_of(const apple_raw::Region& region) {
  std::string bytes(region.pixels.size() * 4, '\0');
  for (std::size_t i = 0; i < region.pixels.size(); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, region.pixels.data() + i, 4);
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<char>(bits >> (8 * b));
  }
  return bytes;
}

struct Transcript {
  std::vector<std::string> calls;
  std::string output;
  Status status;
};

// Decodes "/fail*" to an error whose reason holds a line feed, everything else to
// a 2 × 1 block (a region decode to the lower half of a 4 × 2 picture).
Transcript run(std::string_view input) {
  Transcript t;
  raw::Decoder decoder;
  decoder.decode = [&](std::string_view path, std::uint32_t max, bool untouched,
                       const std::optional<apple_raw::RegionRequest>& region) -> core::Result<apple_raw::Region> {
    t.calls.push_back(fmt::format("decode {} {} {} {}", path, max, untouched,
                                  region ? fmt::format("{} {} {} {}", region->x, region->y, region->width, region->height)
                                         : "whole"));
    if (path.starts_with("/fail")) return std::unexpected(core::Error::unsupported_raw(std::string(path), "Apple RAW: line one\nline two"));
    auto decoded = block(2, 1, 1.5f);
    if (region) decoded.full_width = 4, decoded.full_height = 2, decoded.y = 1;
    return decoded;
  };
  decoder.neutral = [&](std::string_view path) -> core::Result<apple_raw::Neutral> {
    t.calls.push_back(fmt::format("neutral {}", path));
    return apple_raw::Neutral{5003.7f, -12.25f};
  };
  MemFile in, out;
  in.put(input);
  raw::LineReader reader(in.fd());
  raw::Output writer(out.fd());
  t.status = raw::serve(reader, writer, decoder);
  t.output = out.all();
  return t;
}

TEST(RawServe, EveryKindOfRequestInOneSession) {
  const std::string floats = bytes_of(block(2, 1, 1.5f));
  const auto t = run(
      "no tab here\n"
      "\n"
      "kelvin\t/a.raw\r\n"
      "2560\t/b c.raw\n"
      "region 0.5 0.5\t/never.raw\n"
      "region 0 0.5 1 0.5\t/d.raw\n"
      "untouched\t/fail.raw\n"
      "\t/e.raw\r\r\n"
      "+1024\t/last.raw");
  ASSERT_TRUE(t.status) << t.status.error().describe();
  const std::vector<std::string> calls = {
      "neutral /a.raw",
      "decode /b c.raw 2560 false whole",
      "decode /d.raw 4294967295 false 0 0.5 1 0.5",
      "decode /fail.raw 4294967295 true whole",
      "decode /e.raw\r 2560 false whole",
      "decode /last.raw 1024 false whole",
  };
  EXPECT_EQ(t.calls, calls);
  EXPECT_EQ(t.output,
            "ok 5003.7 -12.25\n"
            "ok 2 1\n" + floats +
            "err unsupported or unreadable RAW file /never.raw: Apple RAW: bad region\n"
            "ok 2 1 4 2 0 1\n" + floats +
            "err unsupported or unreadable RAW file /fail.raw: Apple RAW: line one line two\n"
            "ok 2 1\n" + floats +
            "ok 2 1\n" + floats);
}

TEST(RawServe, LargeBlocksArriveWholeAndInOrder) {
  // Over two pieces of 262,144 floats, and not a multiple of the buffer.
  const auto region = block(1000, 601, -3.0f);
  raw::Decoder decoder;
  decoder.decode = [&](auto...) -> core::Result<apple_raw::Region> { return block(1000, 601, -3.0f); };
  MemFile in, out;
  in.put("2560\t/a.raw\nkelvin-not\t/b.raw\n");
  raw::LineReader reader(in.fd());
  raw::Output writer(out.fd());
  ASSERT_TRUE(raw::serve(reader, writer, decoder));
  const std::string expected = "ok 1000 601\n" + bytes_of(region);
  EXPECT_EQ(out.all(), expected + expected);
}

TEST(RawServe, BrokenInputEndsTheLoopAfterTheRepliesSoFar) {
  const auto t = run("kelvin\t/a.raw\n2560\t/caf\xe9.raw\nkelvin\t/b.raw\n");
  ASSERT_FALSE(t.status);
  EXPECT_EQ(t.status.error().message(), "request line is not UTF-8 (bad byte at offset 9)");
  EXPECT_EQ(t.output, "ok 5003.7 -12.25\n");
  EXPECT_EQ(t.calls.size(), 1u);
}

TEST(RawServe, OverlongLinesAreAnsweredWithoutKeepingThem) {
  const std::string huge(3 << 20, 'p');
  const auto t = run("2560\t/" + huge + "\n" + huge + "\nkelvin\t/a.raw\n");
  ASSERT_TRUE(t.status);
  EXPECT_EQ(t.output, "err request line longer than 1048576 bytes\nok 5003.7 -12.25\n");
  EXPECT_EQ(t.calls, std::vector<std::string>{"neutral /a.raw"});
}

TEST(RawServe, UnwritableOutputEndsTheLoop) {
  std::signal(SIGPIPE, SIG_IGN);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  MemFile in;
  in.put("kelvin\t/a.raw\nkelvin\t/b.raw\n");
  raw::Decoder decoder;
  int asked = 0;
  decoder.neutral = [&](std::string_view) -> core::Result<apple_raw::Neutral> {
    ++asked;
    return apple_raw::Neutral{5000, 0};
  };
  raw::LineReader reader(in.fd());
  raw::Output writer(pipe_fds[1]);
  const auto status = raw::serve(reader, writer, decoder);
  ::close(pipe_fds[1]);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "writing standard output");
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace lumaret::test
