// The editor exchange under the limits the program fixes: reply time, reply
// size and the wait for a launched editor, shortened here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/ranges.h>

#include <unistd.h>

#include "lumaret-mcp/session.h"
#include "tests/support/fake_editor.h"
#include "tests/support/temp_env.h"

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

// While the host is there, the reply is read in short slices; a line that
// arrives across several of them is put together whole.
TEST_F(SessionLimits, AReplyThatArrivesInPiecesAcrossSlicesIsReadWhole) {
  const struct {
    const char* name;
    std::string first, later;
  } cases[] = {
      {"split inside the line", R"({"ok":true,"res)", "ult\":[1,2]}\n"},
      {"only the line feed late", R"({"ok":true,"result":[1,2]})", "\n"},
  };
  int host[2];
  ASSERT_EQ(::pipe(host), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "pieces.sock";
    std::filesystem::remove(path);
    FakeEditor editor(path, [&c](const std::string&) {
      return FakeEditor::Answer{c.first, false, c.later, std::chrono::milliseconds(500)};
    });
    auto o = options();
    o.socket_path = path;
    o.reply_limit = std::chrono::seconds(5);
    o.host_input = host[0];
    Session session(o);
    const auto reply = session.ask(Json::object({{"list", true}}));
    ASSERT_TRUE(reply) << reply.error().describe();
    EXPECT_EQ(*reply, Json::parse(R"({"ok":true,"result":[1,2]})"));
    EXPECT_EQ(editor.connections(), 1);
  }
  ::close(host[0]);
  ::close(host[1]);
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

// One launch per request, whatever became of it. A failed launch is the
// cause under the answer where it ends the wait (Linux); where it does not
// (macOS), the wait runs out and the last connect failure is the cause.
TEST_F(SessionLimits, AFailedConnectIsReportedAtOnceAfterOneLaunch) {
  const std::string runs = dir / "runs";
  const std::vector<std::string> failing{"/bin/sh", "-c", "echo run >> '" + runs + "'; exit 3"};
  const struct {
    const char* name;
    std::vector<std::string> launcher;
    bool final;
    std::size_t launches;
    std::string cause;
    // What the message says of the launcher, after kEditorNotRunning.
    std::string named;
  } cases[] = {
      {"launcher missing", {dir / "no-such-launcher"}, true, 0,
       "cannot run " + (dir / "no-such-launcher").string() + ": No such file or directory",
       " The launch command `" + (dir / "no-such-launcher").string() + "` cannot be run: No such file or directory."},
      {"launcher fails", failing, true, 1, "the launch command exited with status 3",
       " The launch command `" + fmt::format("{}", fmt::join(failing, " ")) + "` exited with status 3."},
      {"launcher missing, the wait goes on", {dir / "no-such-launcher"}, false, 0, "connecting to " + socket,
       " The launch command `" + (dir / "no-such-launcher").string() + "` cannot be run: No such file or directory."},
      {"launcher fails, the wait goes on", failing, false, 1, "connecting to " + socket,
       " The launch command `" + fmt::format("{}", fmt::join(failing, " ")) + "` exited with status 3."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(runs);
    auto o = options();
    o.launcher = c.launcher;
    o.failed_launch_is_final = c.final;
    Session session(o);
    const auto reply = session.ask(Json::object({{"list", true}}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(), std::string(kEditorNotRunning) + c.named);
    EXPECT_EQ(reply.error().chain().at(reply.error().chain().size() - 2), c.cause) << reply.error().describe();
    std::ifstream file(runs);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), c.launches ? "run\n" : "");
  }
}

// A tool call answered from its text reads exactly as one answered from its
// parsed values, the editor's request included; other lines are left alone.
TEST(SessionCompact, AToolCallReadFromItsTextIsAnsweredAsWhenParsed) {
  const test::TempDir dir;
  const struct {
    const char* line;
    bool taken;
  } requests[] = {
      {R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"ids":[101,102],"stars":4},"name":"rate"}})", true},
      {R"( {"jsonrpc":"2.0", "method":"tools/call", "id":"x", "params":{"name":"label","arguments":{"label":"r\"e\\d\n"}}})", true},
      {R"({"id":[1,{"a":null}],"method":"tools/call","params":{"name":"sync"}})", true},
      {R"({"id":2,"method":"tools/call"})", true},
      {R"({"id":3,"method":"tools/call","params":{"arguments":[true,false,null,-5]}})", true},
      {R"({"id":4,"method":"tools/call","params":{"name":7,"arguments":{}}})", false},
      {R"({"id":5,"method":"tools/call","params":{"name":"t\tx","arguments":{}}})", false},
      {R"({"id":6,"method":"tools/call","params":{"name":"rate","arguments":{"stars":4,"ids":[1]}}})", false},
      {R"({"id":7,"method":"tools/call","params":["rate"]})", false},
      {R"({"id":1.0,"method":"tools/call","params":{"name":"rate"}})", false},
      {R"({"method":"tools/call","params":{"name":"rate"}})", false},
      {R"({"id":8,"method":"tools/list"})", false},
  };
  const char* replies[] = {
      R"({"ok":true,"result":{"changed":[1,2],"rated":2}})",
      R"({"result":"a\"b\\c\n\u00e9","ok":true})",
      R"({"ok":true})",
      R"({"ok":true,"result":[1.5,-0]})",
      R"({"ok":true,"result":{"b":1,"a":2}})",
      R"({"ok":false,"error":"no photos"})",
      R"({"ok":"true","result":1})",
      R"(["ok",true])",
      "not json",
  };
  // The response as the host must see it, worked out here from the reply.
  const auto expected = [](const Json& id, const std::string& reply) {
    const Json value = Json::parse(reply, nullptr, false);
    const Json* ok = value.is_object() && value.contains("ok") ? &value["ok"] : nullptr;
    std::string text = "refused";
    bool is_error = true;
    if (value.is_discarded()) {
      text = kEditorNotAnswering;
    } else if (ok && ok->is_boolean() && ok->get<bool>()) {
      text = value.contains("result") ? value["result"].dump() : "";
      is_error = false;
    } else if (value.is_object() && value.contains("error") && value["error"].is_string()) {
      text = value["error"];
    }
    const Json content = Json::array({Json::object({{"text", text}, {"type", "text"}})});
    return Json::object({{"id", id}, {"jsonrpc", "2.0"}, {"result", {{"content", content}, {"isError", is_error}}}})
               .dump() +
           "\n";
  };
  for (const char* reply : replies) {
    const std::string path = dir / "compact.sock";
    std::filesystem::remove(path);
    FakeEditor editor(path, test::always(reply));
    EditorOptions options;
    options.socket_path = path;
    options.reply_limit = std::chrono::seconds(5);
    for (const auto& request : requests) {
      SCOPED_TRACE(std::string(request.line) + " answered by " + reply);
      std::string fast, parsed;
      const auto start = editor.requests().size();
      // One connection at a time: each session closes its own before the next.
      bool taken;
      {
        Session session(options);
        taken = session.handle_compact(request.line, fast);
      }
      EXPECT_EQ(taken, request.taken);
      if (!taken) {
        EXPECT_EQ(editor.requests().size(), start);
        continue;
      }
      const auto middle = editor.requests().size();
      {
        Session session(options);
        ASSERT_TRUE(session.handle(*parse_json(request.line), parsed));
      }
      EXPECT_EQ(fast, parsed);
      EXPECT_EQ(fast, expected((*parse_json(request.line))["id"], reply));
      const auto received = editor.requests();
      EXPECT_EQ(std::vector(received.begin() + start, received.begin() + middle),
                std::vector(received.begin() + middle, received.end()));
    }
  }
}

}  // namespace
}  // namespace lumaret::mcp
