// The request loop over real pipes, as the editor drives it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The counts are the whole payload's, however it is read: at once, in
// pieces converted as they arrive, or drained past a bound.
TEST(Serve, EndOfInputInsideAPayloadIsFatal) {
  struct Case {
    const char* name;
    std::string input;
    const char* counts;
  };
  const Case cases[] = {
      {"short picture", "sam-encode 4 3\n" + std::string(10, 'x'), "10 of 36"},
      {"overflowing claim", "sam-encode 4294967295 4294967295\n" + std::string(1000, 'x'),
       "1000 of 55340232195358851075"},
      {"claim over the bound", "embed 100000\nabc", "3 of 3763200000"},
      {"faces picture, nothing sent", "faces\n", "0 of 1228800"},
      {"faces picture, two whole pieces and part of a third", "faces\n" + std::string(500000, 'x'),
       "500000 of 1228800"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = helper();
    p.write(c.input);
    EXPECT_EQ(p.wait(), 1);
    EXPECT_EQ(p.read_line(), std::nullopt);
    EXPECT_EQ(p.stderr_text(), fmt::format("Error: input ended inside a request payload ({} bytes read)\n", c.counts));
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

// The helper fed `input`, with its standard output on `out_fd`: its exit
// status and standard error.
std::pair<int, std::string> run_with_output(int out_fd, std::string_view input) {
  int in[2], err[2];
  if (::pipe(in) != 0 || ::pipe(err) != 0) return {-1, "pipe failed"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {in[0], in[1], err[0], err[1], out_fd}) posix_spawn_file_actions_addclose(&actions, fd);
  const std::string program = program_path("lumaret-ai-helper");
  std::string models = "LUMARET_MODELS=/nonexistent/lumaret-models";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  char* envp[] = {models.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(err[1]);
  if (spawned == 0) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(err[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return {-1, "spawn failed"};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// Replies that cannot be written break the protocol, whether the reader went
// away or the output is full: status 1, and standard error says why.
TEST(Serve, AnOutputThatCannotBeWrittenIsFatalAndSaysWhy) {
  int gone[2];
  ASSERT_EQ(::pipe(gone), 0);
  ::close(gone[0]);  // nobody reads the replies
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const struct {
    const char* name;
    int fd;
    const char* cause;
  } cases[] = {{"reader gone", gone[1], "Broken pipe"}, {"output full", full, "No space left on device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [status, err] = run_with_output(c.fd, "models\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, fmt::format("Error: writing standard output\n\nCaused by:\n    {}\n", c.cause));
  }
  ::close(gone[1]);
  ::close(full);
}

}  // namespace
}  // namespace lumaret::test
