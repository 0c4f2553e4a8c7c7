// The request loop over real pipes, as the editor drives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/pipe_driver.h"

namespace lumaret::test {
namespace {

PipeDriver helper(std::map<std::string, std::string> env = {}) {
  env.emplace("LUMARET_MODELS", "/nonexistent/lumaret-models");
  return PipeDriver(program_path("lumaret-ai-helper"), env);
}

TEST(Serve, UnknownLinesAreAnsweredAndTheLoopGoesOn) {
  auto p = helper();
  for (const char* line : {"", "   ", "MODELS", "sam-mask", "embed", "embed x", "faces 2"}) {
    SCOPED_TRACE(line);
    p.send(line);
    EXPECT_EQ(p.read_line(), "err unknown request");
  }
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(p.stderr_text(), "");
}

TEST(Serve, PayloadsAreConsumedSoTheStreamStaysInStep) {
  auto p = helper();
  // 'embed x' reads nothing: the next line is a request of its own.
  p.send("embed x");
  p.send("embed 0");
  EXPECT_EQ(p.read_line(), "err unknown request");
  EXPECT_NE(p.read_line(), std::nullopt);
  // 'sam-encode x 4 y 3' reads exactly 36 bytes, which here look like requests.
  p.send("sam-encode x 4 y 3");
  p.write(std::string(35, 'A') + "\n");
  p.send("nonsense");
  EXPECT_NE(p.read_line(), std::nullopt);
  EXPECT_EQ(p.read_line(), "err unknown request");
  // Each request gets exactly one line even when its payload holds newlines.
  p.send("sam-mask 2 wholes");
  p.write(std::string(24, '\n'));
  EXPECT_NE(p.read_line(), std::nullopt);
  p.send("lama +7");
  p.write(std::vector<std::uint8_t>(786432 + 262144, 10));
  EXPECT_NE(p.read_line(), std::nullopt);
  p.send("MODELS");
  EXPECT_EQ(p.read_line(), "err unknown request");
  EXPECT_EQ(p.wait(), 0);
}

TEST(Serve, ClaimedSizesOverTheLimitAreDrainedAndRefused) {
  auto p = helper();
  // 20000 × 20000 × 3 bytes is past the picture bound: drained, then refused.
  p.send("sam-encode 20000 20000");
  const std::vector<std::uint8_t> chunk(1 << 20, 'x');
  for (std::uint64_t left = 20000ull * 20000 * 3; left > 0;) {
    const auto n = std::min<std::uint64_t>(left, chunk.size());
    p.write(std::span(chunk.data(), n));
    left -= n;
  }
  auto reply = p.read_line();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->rfind("err request payload of 1200000000 bytes is over the limit", 0), 0u) << *reply;
  p.send("MODELS");
  EXPECT_EQ(p.read_line(), "err unknown request");
  EXPECT_EQ(p.wait(), 0);
}

TEST(Serve, OverlongLinesAreRefusedWithoutBeingKept) {
  auto p = helper();
  // 8 MiB without a newline, then the rest of the line: one refusal.
  const std::string chunk(1 << 20, 'm');
  for (int i = 0; i < 8; ++i) p.write(chunk);
  p.send("odels");
  EXPECT_EQ(p.read_line(), "err request line over the limit of 1048576 bytes");
  p.write(std::string((1 << 20) - 1, ' ') + "\n");  // exactly at the limit, newline included
  EXPECT_EQ(p.read_line(), "err unknown request");
  p.send("MODELS");
  EXPECT_EQ(p.read_line(), "err unknown request");
  EXPECT_EQ(p.wait(), 0);
}

TEST(Serve, EndOfInputInsideAPayloadIsFatal) {
  struct Case {
    const char* name;
    std::string input;
  };
  const Case cases[] = {
      {"short picture", "sam-encode 4 3\n" + std::string(10, 'x')},
      {"overflowing claim", "sam-encode 4294967295 4294967295\n" + std::string(1000, 'x')},
      {"claim over the bound", "embed 100000\nabc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = helper();
    p.write(c.input);
    EXPECT_EQ(p.wait(), 1);
    EXPECT_EQ(p.read_line(), std::nullopt);
    EXPECT_EQ(p.stderr_text().rfind("Error: input ended inside a request payload", 0), 0u) << p.stderr_text();
  }
}

TEST(Serve, InvalidUtf8IsFatalAndEndOfInputBetweenRequestsIsNot) {
  auto p = helper();
  p.send("MODELS");
  EXPECT_EQ(p.read_line(), "err unknown request");
  p.write(std::string("mod\xff\xfe" "els\n"));
  EXPECT_EQ(p.wait(), 1);
  EXPECT_EQ(p.read_line(), std::nullopt);
  EXPECT_EQ(p.stderr_text(), "Error: request line is not valid UTF-8\n");

  auto q = helper();
  q.write("MODELS");  // a last line without a newline is still a request
  q.close_input();
  EXPECT_EQ(q.read_line(), "err unknown request");
  EXPECT_EQ(q.wait(), 0);
}

}  // namespace
}  // namespace lumaret::test
