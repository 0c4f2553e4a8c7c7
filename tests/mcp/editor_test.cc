// The editor's launch command: LUMARET_EDITOR_COMMAND's words, and the
// system's own command when the variable does not give one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumaret-mcp/editor.h"
#include "lumaret-mcp/platform/editor_launcher.h"

namespace lumaret::mcp {
namespace {

// Each row is a raw command and the exact words expected from it. Quotes, semicolons and `$HOME`
// come back as ordinary characters, so `'two words'` gives two words, each keeping its own quote
// mark.
TEST(EditorCommand, WordsAreSplitAtSpacesAndTakenLiterally) {
  const struct {
    const char* name;
    const char* command;
    std::vector<std::string> words;
  } cases[] = {
      {"program alone", "/opt/studio/bin/studio", {"/opt/studio/bin/studio"}},
      {"with arguments", "studio --background --profile=work", {"studio", "--background", "--profile=work"}},
      {"runs of spaces", "  studio   -g  ", {"studio", "-g"}},
      {"no quoting", "studio 'two words' \"x y\"", {"studio", "'two", "words'", "\"x", "y\""}},
      {"no shell", "studio; rm -rf $HOME", {"studio;", "rm", "-rf", "$HOME"}},
      {"blank", "   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs of spaces leave no empty words: `  studio   -g  ` gives two, and a blank command gives
    // an empty vector.
    EXPECT_EQ(command_words(c.command), c.words);
  }
}

TEST(EditorCommand, TheVariableOrTheSystemsOwn) {
  const char* saved = std::getenv("LUMARET_EDITOR_COMMAND");
  const std::string old = saved ? saved : "";
  ::setenv("LUMARET_EDITOR_COMMAND", "/usr/bin/studio --bg", 1);
  EXPECT_EQ(EditorOptions::from_environment().launcher, (std::vector<std::string>{"/usr/bin/studio", "--bg"}));
  for (bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty" : "unset");
    if (empty) ::setenv("LUMARET_EDITOR_COMMAND", "", 1);
    else ::unsetenv("LUMARET_EDITOR_COMMAND");
    EXPECT_EQ(EditorOptions::from_environment().launcher, platform::default_editor_launcher());
  }
  // This system has no editor application: nothing to launch, and a launch
  // command of the user's that fails means the editor will not come.
  EXPECT_EQ(platform::default_editor_launcher(), std::vector<std::string>{});
  EXPECT_TRUE(EditorOptions::from_environment().failed_launch_is_final);
  if (saved) ::setenv("LUMARET_EDITOR_COMMAND", old.c_str(), 1);
}

// Sets or unsets variables until the end of the scope.
class Variables {
 public:
  void set(const char* name, const char* value) {
    if (const char* old = std::getenv(name)) saved_.emplace_back(name, std::string(old));
    else saved_.emplace_back(name, std::nullopt);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~Variables() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

#ifdef __linux__
// Linux's place for the socket: the runtime folder, else the data folder the
// models live in, else under HOME; relative XDG values do not count. The
// variable, when set and not empty, is taken as given.
TEST(EditorSocket, TheVariableOrTheRuntimeFolderOrTheDataFolder) {
  const struct {
    const char* name;
    const char* socket;  // LUMARET_ASSISTANT_SOCKET; nullptr: unset
    const char* runtime;
    const char* data;
    const char* home;
    const char* path;
  } cases[] = {
      {"the variable", "/srv/editor.sock", "/run/user/501", "/d", "/h", "/srv/editor.sock"},
      {"the variable, relative", "editor.sock", "/run/user/501", nullptr, "/h", "editor.sock"},
      {"the variable, empty", "", "/run/user/501", "/d", "/h", "/run/user/501/lumaret/assistant.sock"},
      {"the variable, empty, no folders", "", nullptr, nullptr, "/h", "/h/.local/share/lumaret/assistant.sock"},
      {"runtime folder", nullptr, "/run/user/501", "/d", "/h", "/run/user/501/lumaret/assistant.sock"},
      {"no runtime folder", nullptr, nullptr, "/d", "/h", "/d/lumaret/assistant.sock"},
      {"empty runtime folder", nullptr, "", "/d", "/h", "/d/lumaret/assistant.sock"},
      {"relative runtime folder", nullptr, "run", "/d", "/h", "/d/lumaret/assistant.sock"},
      {"neither folder", nullptr, nullptr, nullptr, "/h", "/h/.local/share/lumaret/assistant.sock"},
      {"relative data folder", nullptr, nullptr, "data", "/h", "/h/.local/share/lumaret/assistant.sock"},
      {"no HOME either", nullptr, nullptr, nullptr, nullptr, "./.local/share/lumaret/assistant.sock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Variables env;
    env.set("LUMARET_ASSISTANT_SOCKET", c.socket);
    env.set("XDG_RUNTIME_DIR", c.runtime);
    env.set("XDG_DATA_HOME", c.data);
    env.set("HOME", c.home);
    EXPECT_EQ(assistant_socket(), c.path);
    EXPECT_EQ(EditorOptions::from_environment().socket_path, c.path);
  }
}
#endif

}  // namespace
}  // namespace lumaret::mcp
