// The editor exchange under the limits the program fixes: reply time, reply
// size and the wait for a launched editor, shortened here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "lumaret-mcp/session.h"
#include "tests/mcp/fake_editor.h"

namespace lumaret::mcp {
namespace {

using test::FakeEditor;

class SessionLimits : public ::testing::Test {
 protected:
  EditorOptions options() const {
    EditorOptions o;
    o.socket_path = socket;
    o.launcher = {dir / "no-such-launcher"};
    o.launch_wait = std::chrono::milliseconds(300);
    o.retry_interval = std::chrono::milliseconds(50);
    o.reply_limit = std::chrono::milliseconds(300);
    o.max_reply = 64 * 1024;
    return o;
  }

  test::TempDir dir;
  std::string socket = dir / "editor.sock";
};

TEST_F(SessionLimits, AnEditorThatNeverAnswersFailsTheExchangeTwiceAndIsLeft) {
  FakeEditor editor(socket, [](const std::string&) { return FakeEditor::Answer{}; });
  Session session(options());
  const auto reply = session.ask(Json::object({{"list", true}}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), kEditorNotAnswering);
  // The log-side cause says what went wrong with the last attempt.
  EXPECT_EQ(reply.error().chain().at(1), "reading the editor's reply") << reply.error().describe();
  // The second attempt went out on a new connection.
  EXPECT_EQ(editor.await_requests(2), std::vector<std::string>(2, R"({"list":true})"));
  EXPECT_EQ(editor.connections(), 2);
}

TEST_F(SessionLimits, ASlowEditorWithinTheLimitIsWaitedFor) {
  FakeEditor editor(socket, [](const std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return FakeEditor::Answer{"{\"ok\":true}\n"};
  });
  auto o = options();
  o.reply_limit = std::chrono::seconds(5);
  Session session(o);
  const auto reply = session.ask(Json::object({{"list", true}}));
  ASSERT_TRUE(reply) << reply.error().describe();
  EXPECT_EQ(*reply, Json::object({{"ok", true}}));
  EXPECT_EQ(editor.connections(), 1);
}

TEST_F(SessionLimits, RepliesUpToTheCapPassAndLongerOnesFail) {
  const std::size_t cap = options().max_reply;
  // A JSON string of `size` bytes, quotes included.
  const auto string_of = [](std::size_t size) { return "\"" + std::string(size - 2, 'x') + "\""; };
  const struct {
    const char* name;
    std::string bytes;
    bool passes;
  } cases[] = {
      {"exactly the cap", string_of(cap) + "\n", true},
      {"exactly the cap, then the end of the stream", string_of(cap), true},
      {"one byte over", string_of(cap + 1) + "\n", false},
      {"no line feed, ever", std::string(cap * 8, ' '), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "cap.sock";
    std::filesystem::remove(path);
    const bool close = c.bytes.back() != '\n' && c.passes;
    FakeEditor editor(path, [&c, close](const std::string&) { return FakeEditor::Answer{c.bytes, close}; });
    auto o = options();
    o.socket_path = path;
    Session session(o);
    const auto reply = session.ask(Json::object({{"list", true}}));
    EXPECT_EQ(reply.has_value(), c.passes);
    if (reply) {
      EXPECT_EQ(reply->get<std::string>().size(), cap - 2);
    }
  }
}

TEST_F(SessionLimits, AFailedConnectIsReportedAtOnceAfterOneLaunch) {
  const std::string runs = dir / "runs";
  const struct {
    const char* name;
    std::vector<std::string> launcher;
    std::size_t launches;
  } cases[] = {
      {"launcher missing", {dir / "no-such-launcher"}, 0},
      {"launcher runs, editor never comes", {"/bin/sh", "-c", "echo run >> '" + runs + "'; exit 3"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(runs);
    auto o = options();
    o.launcher = c.launcher;
    Session session(o);
    const auto reply = session.ask(Json::object({{"list", true}}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(), kEditorNotRunning);
    EXPECT_EQ(reply.error().chain().at(1), "connecting to " + socket) << reply.error().describe();
    std::ifstream file(runs);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), c.launches ? "run\n" : "");
  }
}

}  // namespace
}  // namespace lumaret::mcp
