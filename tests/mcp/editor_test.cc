// The editor's launch command: LUMARET_EDITOR_COMMAND's words, and the
// system's own command when the variable does not give one.
#include <gtest/gtest.h>

#include <cstdlib>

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
  // Copied into a string, since the pointer from `getenv` may not survive the `setenv` calls
  // below.
  const std::string old = saved ? saved : "";
  ::setenv("LUMARET_EDITOR_COMMAND", "/usr/bin/studio --bg", 1);
  EXPECT_EQ(EditorOptions::from_environment().launcher, (std::vector<std::string>{"/usr/bin/studio", "--bg"}));
  // An empty variable must count the same as an unset one. The unset pass runs last, so a variable
  // absent at the start is absent again afterwards.
  for (bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty" : "unset");
    if (empty) ::setenv("LUMARET_EDITOR_COMMAND", "", 1);
    else ::unsetenv("LUMARET_EDITOR_COMMAND");
    EXPECT_EQ(EditorOptions::from_environment().launcher, platform::default_editor_launcher());
  }
  // This system has no editor application: nothing to launch.
  EXPECT_EQ(platform::default_editor_launcher(), std::vector<std::string>{});
  // Puts back the caller's value for later tests in this process.
  if (saved) ::setenv("LUMARET_EDITOR_COMMAND", old.c_str(), 1);
}

}  // namespace
}  // namespace lumaret::mcp
