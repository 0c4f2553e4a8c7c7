// A real host: the official MCP TypeScript client (installed by
// scripts/setup under tests/mcp/sdk) drives the built bridge over stdio.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/support/fake_editor.h"
#include "tests/support/pipe_driver.h"
#include "tests/support/temp_env.h"

extern char** environ;

namespace lumaret::test {
namespace {

struct Finished {
  int status = -1;
  std::string output;
};

// Runs `argv` found on PATH with `env` added, its output and errors in one text.
Finished run_program(std::vector<std::string> argv, const std::map<std::string, std::string>& env, const std::string& log) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) entries.emplace_back(*e);
  for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
  std::vector<char*> envp, args;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  Finished result;
  if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream file(log);
  std::stringstream text;
  text << file.rdbuf();
  result.output = text.str();
  return result;
}

TEST(SdkHost, TheOfficialClientAcceptsEveryResponse) {
  const std::string sdk = std::string(LUMARET_SOURCE_DIR) + "/tests/mcp/sdk";
  if (!std::filesystem::exists(sdk + "/node_modules/@modelcontextprotocol/sdk/package.json")) {
    GTEST_SKIP() << "the MCP client is not installed: run scripts/setup";
  }
  TempDir dir;
  int lists = 0;
  FakeEditor editor(dir / "editor.sock", [&lists](const std::string& request) {
    if (request == R"({"list":true})") {
      if (++lists > 1) return FakeEditor::Answer{"garbage\n"};
      return FakeEditor::Answer{
          R"({"tools":[{"description":"Rate photos","inputSchema":{"properties":{"ids":{"items":{"type":"integer"},)"
          R"("type":"array"},"stars":{"type":"integer"}},"type":"object"},"name":"rate"},)"
          R"({"description":"Export photos","inputSchema":{"type":"object"},"name":"export"}]})"
          "\n"};
    }
    if (request == R"({"args":{"ids":[1,2],"stars":4},"tool":"rate"})") {
      return FakeEditor::Answer{R"({"ok":true,"result":{"rated":2}})"
                                "\n"};
    }
    return FakeEditor::Answer{R"({"error":"no photos selected","ok":false})"
                              "\n"};
  });
  const Finished check = run_program({"node", sdk + "/host_check.mjs", program_path("lumaret-mcp")},
                        {{"LUMARET_ASSISTANT_SOCKET", dir / "editor.sock"}, {"LUMARET_LAUNCHER_PATH", dir.path()}},
                        dir / "host.log");
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(check.output, "host check passed\n");
  EXPECT_EQ(editor.requests(), (std::vector<std::string>{R"({"list":true})",
                                                          R"({"args":{"ids":[1,2],"stars":4},"tool":"rate"})",
                                                          R"({"args":{},"tool":"export"})", R"({"list":true})",
                                                          R"({"list":true})"}));
}

}  // namespace
}  // namespace lumaret::test
