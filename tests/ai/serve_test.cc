// The request loop over real pipes, as the editor drives it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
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

// A number from /proc/{pid}/{file} after `key`; 0 when absent.
std::uint64_t proc_field(int pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stoull(line.substr(key.size()));
  return 0;
}

// A claim of a gigabyte with two megabytes behind it once made the helper
// commit the whole gigabyte before the first payload byte.
TEST(Serve, AClaimedPayloadCostsTheBytesThatCameNotTheClaim) {
  auto p = helper();
  const std::string line = "sam-encode 18918 18918\n";
  p.write(line);
  const std::vector<std::uint8_t> arrived(2 << 20, 'x');
  p.write(arrived);
  // Wait until the helper has read them all (the pipe holds some after the write).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (proc_field(p.pid(), "io", "rchar: ") < line.size() + arrived.size() &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::uint64_t peak_kib = proc_field(p.pid(), "status", "VmHWM:");
  EXPECT_GT(peak_kib, 0u);
  EXPECT_LT(peak_kib, 256u << 10) << "peak resident memory in KiB";
  EXPECT_EQ(p.wait(), 1);  // input ended inside the payload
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
      // converted as it arrives: two whole pieces and part of a third
      {"short faces picture", "faces\n" + std::string(500000, 'x')},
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
