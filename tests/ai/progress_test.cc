#include "lumaret-ai/progress.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "lumaret-ai/protocol/cancel_flag.h"
#include "lumaret-ai/wire.h"
#include "lumaret-core/result.h"
#include "tests/support/pipe_driver.h"
#include "tests/support/temp_env.h"

namespace lumaret::ai {
namespace {

using lumaret::test::TempDir;

TEST(Progress, FlagPathFollowsTmpdir) {
  const char* saved = std::getenv("TMPDIR");
  ::setenv("TMPDIR", "/tmp/x/", 1);
  EXPECT_EQ(cancel_flag(77), std::filesystem::path("/tmp/x/lumaret-cancel-77"));
  ::unsetenv("TMPDIR");
  EXPECT_EQ(cancel_flag(4242).filename(), "lumaret-cancel-4242");
  EXPECT_TRUE(cancel_flag(4242).is_absolute());
  if (saved) ::setenv("TMPDIR", saved, 1);
}

TEST(Progress, StepLinesAndStopping) {
  TempDir dir;
  const auto flag = dir.path() / "lumaret-cancel-1";
  const auto out_path = dir.path() / "out";
  const int fd = ::open(out_path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  Writer out(fd);
  auto progress = progress_callback(out, flag);

  EXPECT_TRUE(progress(1, 12));
  std::ofstream(flag) << "";
  EXPECT_FALSE(progress(2, 12));
  clear_cancel_flag(flag);
  EXPECT_TRUE(progress(3, 12));
  // Anything at the path stops a run, a directory too, and a plain removal
  // cannot clear it.
  std::filesystem::create_directory(flag);
  EXPECT_FALSE(progress(4, 12));
  clear_cancel_flag(flag);
  EXPECT_TRUE(std::filesystem::is_directory(flag));
  ::close(fd);

  std::ifstream in(out_path);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(text, "step 1 12\nstep 2 12\nstep 3 12\nstep 4 12\n");
}

TEST(Progress, AStepLineThatCannotBeWrittenDoesNotStopTheRun) {
  TempDir dir;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  ::signal(SIGPIPE, SIG_IGN);
  Writer out(pipe_fds[1]);
  const auto flag = dir.path() / "flag";
  EXPECT_TRUE(progress_callback(out, flag)(1, 2));
  ::close(pipe_fds[1]);
}

TEST(Progress, StaleFlagIsClearedBeforeTheCancellablePayloadIsRead) {
  TempDir dir;
  lumaret::test::PipeDriver helper(lumaret::test::program_path("lumaret-ai-helper"),
                                   {{"TMPDIR", dir.path().string()}, {"LUMARET_MODELS", dir.path() / "models"}});
  const auto flag = dir.path() / ("lumaret-cancel-" + std::to_string(helper.pid()));
  std::ofstream(flag) << "stale";
  helper.send("lama 3");
  // The loop is now waiting for the payload; the flag must already be gone.
  for (int i = 0; i < 500 && std::filesystem::exists(flag); ++i) ::usleep(10000);
  EXPECT_FALSE(std::filesystem::exists(flag));
  std::ofstream(flag) << "during";
  helper.write(std::vector<std::uint8_t>(786432 + 262144, 0));
  EXPECT_NE(helper.read_line(), std::nullopt);
  // Removed again once the model call returned.
  EXPECT_FALSE(std::filesystem::exists(flag));
  EXPECT_EQ(helper.wait(), 0);
}

TEST(Errors, ChainAndDescription) {
  Error error("No such file or directory");
  error.context("reading /m/x").context("opening model");
  EXPECT_EQ(error.message(), "opening model");
  EXPECT_EQ(error.root(), "No such file or directory");
  EXPECT_EQ(error.describe(), "opening model\n\nCaused by:\n    reading /m/x\n    No such file or directory");
  EXPECT_EQ(Error("alone").describe(), "alone");
  Result<int> failed = fail("checksum {} does not match", "ab");
  auto wrapped = context(std::move(failed), "x.onnx: download");
  EXPECT_EQ(wrapped.error().message(), "x.onnx: download");
  EXPECT_EQ(wrapped.error().root(), "checksum ab does not match");
  EXPECT_EQ(context(Result<int>(3), "unused").value(), 3);
}

}  // namespace
}  // namespace lumaret::ai
