// "tools" and "call" through the real bridge, against the demo editor.
#include <csignal>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/client/client_support.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class ClientAssistant : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 100 && !std::filesystem::exists(socket_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(socket_));
  }
  std::map<std::string, std::string> env() const { return {{"LUMARET_ASSISTANT_SOCKET", socket_.string()}}; }

  TempDir dir_;
  std::filesystem::path socket_ = dir_ / "editor.sock";
  PipeDriver editor_{program_path("demo-editor"), {}, std::chrono::seconds(10), {socket_.string()}};
};

TEST_F(ClientAssistant, ListsTheEditorsTools) {
  const ClientRun run = run_client({"tools"}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, StartsWith("3 tools in the editor:\n"));
  EXPECT_THAT(run.out, HasSubstr("  rate                     Set the star rating (0 to 5) of a photo.\n"));
}

TEST_F(ClientAssistant, CallsPrintTheResultOrFailWithTheEditorsReason) {
  const ClientRun rated = run_client({"call", "rate", R"({"id":1,"rating":5})"}, env());
  ASSERT_EQ(rated.status, 0) << rated.err;
  EXPECT_THAT(rated.out, HasSubstr(R"("rating":5)"));
  // The editor keeps the change: the next call, on a new bridge, sees it.
  const ClientRun found = run_client({"call", "find_photos", R"({"min_rating":5})"}, env());
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_THAT(found.out, HasSubstr("skimage_astronaut.png"));

  const ClientRun refused = run_client({"call", "rate", R"({"id":9,"rating":5})"}, env());
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, testing::EndsWith("lumaret call: no photo with id 9\n"));
  EXPECT_EQ(refused.out, "");
  // A tool the editor does not have is named as such, whatever the arguments.
  const ClientRun unknown = run_client({"call", "sharpen", R"({"id":1})"}, env());
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, testing::EndsWith("lumaret call: unknown tool sharpen\n"));
}

// An editor that is not running: with a launch command the bridge starts it
// and waits, and the client says that it waits; without one (Linux's
// default) the answer comes at once.
TEST(ClientAssistantLaunch, TheClientSaysItWaitsForTheEditor) {
  TempDir dir;
  const auto socket = dir / "later.sock";
  const auto pid_file = dir / "editor.pid";
  const auto launcher = dir / "start-editor";
  {
    // The editor takes a second to come up, as a real one does.
    std::ofstream script(launcher);
    script << "#!/bin/sh\n(sleep 1; exec '" << program_path("demo-editor") << "' '" << socket.string()
           << "') </dev/null >/dev/null 2>&1 &\necho $! > '" << pid_file.string() << "'\n";
  }
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  const ClientRun run = run_client(
      {"tools"}, {{"LUMARET_ASSISTANT_SOCKET", socket.string()}, {"LUMARET_EDITOR_COMMAND", launcher.string()}});
  std::ifstream pid_in(pid_file);
  pid_t pid = 0;
  pid_in >> pid;
  if (pid > 0) ::kill(pid, SIGTERM);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, StartsWith("3 tools in the editor:\n"));
  EXPECT_THAT(run.err, HasSubstr("lumaret tools: waiting for the editor…\n"));

  // The error names the socket the bridge looked at.
  const std::string nobody = (dir / "nobody.sock").string();
  for (const char* command : {"tools", "call"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> words{command};
    if (words[0] == "call") words.push_back("rate");
    const ClientRun alone = run_client(words, {{"LUMARET_ASSISTANT_SOCKET", nobody}, {"LUMARET_EDITOR_COMMAND", ""}});
    EXPECT_EQ(alone.status, 1);
    EXPECT_THAT(alone.err, HasSubstr(fmt::format("lumaret {}: no editor listens at {}: Corvane Studio is not answering. "
                                                 "Open Corvane Studio",
                                                 command, nobody)));
  }
}

// --help says where the editor's socket is in this run: the variable, or
// this system's place without it.
TEST(ClientAssistantLaunch, HelpNamesTheSocket) {
  TempDir dir;
  const ClientRun named = run_client({"tools", "--help"}, {{"LUMARET_ASSISTANT_SOCKET", "/srv/studio.sock"}});
  EXPECT_EQ(named.status, 0);
  EXPECT_THAT(named.out, HasSubstr("The editor's socket (LUMARET_ASSISTANT_SOCKET):\n  /srv/studio.sock\n"));
#ifdef __linux__
  const ClientRun fallback = run_client({"call", "--help"}, {{"LUMARET_ASSISTANT_SOCKET", ""},
                                                            {"XDG_RUNTIME_DIR", (dir / "run").string()}});
  EXPECT_EQ(fallback.status, 0);
  EXPECT_THAT(fallback.out, HasSubstr("(LUMARET_ASSISTANT_SOCKET is not set: this system's default):\n  " +
                                      (dir / "run/lumaret/assistant.sock").string() + "\n"));
  // Set but empty is unset for the bridge, so the text names the default too.
  PipeDriver empty("/usr/bin/env", {{"XDG_RUNTIME_DIR", (dir / "run").string()}}, std::chrono::seconds(60),
                   {"LUMARET_ASSISTANT_SOCKET=", program_path("lumaret"), "tools", "--help"});
  empty.close_input();
  std::string out;
  while (auto line = empty.read_line()) out += *line + "\n";
  EXPECT_EQ(empty.wait(), 0);
  EXPECT_THAT(out, HasSubstr("(LUMARET_ASSISTANT_SOCKET is not set: this system's default):\n  " +
                             (dir / "run/lumaret/assistant.sock").string() + "\n"));
#endif
}

}  // namespace
}  // namespace lumaret::test
