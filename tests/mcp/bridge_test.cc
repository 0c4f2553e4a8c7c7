// The bridge as a host drives it: the built program over pipes, with a fake
// editor listening on a real Unix socket.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/un.h>

#include "tests/support/fake_editor.h"
#include "tests/support/pipe_driver.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using Json = nlohmann::json;

constexpr char not_answering[] = "Corvane Studio is not answering";

class Bridge : public ::testing::Test {
 protected:
  Bridge() { std::filesystem::create_directory(bin); }

  // The bridge with the editor socket in the temporary directory and a PATH
  // holding only `bin`, so no real launcher can ever run.
  PipeDriver start(std::map<std::string, std::string> env = {},
                   std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    env.emplace("LUMARET_ASSISTANT_SOCKET", socket);
    env.emplace("PATH", bin);
    return PipeDriver(program_path("lumaret-mcp"), env, deadline);
  }

  static Json next(PipeDriver& bridge) {
    const auto line = bridge.read_line();
    if (!line) return Json("no response");
    return Json::parse(*line);
  }

  TempDir dir;
  std::string bin = dir / "bin";
  std::string socket = dir / "editor.sock";
};

// Replies from a list, one per request, then nothing.
FakeEditor::Script in_turn(std::vector<std::string> replies) {
  auto next = std::make_shared<std::size_t>(0);
  return [replies = std::move(replies), next](const std::string&) {
    if (*next >= replies.size()) return FakeEditor::Answer{};
    return FakeEditor::Answer{replies[(*next)++] + "\n"};
  };
}

TEST_F(Bridge, FramingAndEnvelopeWithoutTheEditor) {
  FakeEditor editor(socket, always(R"({"tools":[]})"));
  auto bridge = start();
  bridge.write(
      "\n"
      " \t \n"
      "\xc2\xa0\xe3\x80\x80\n"  // no-break space, ideographic space
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"notifications/initialized\"}\n"
      "[{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"ping\"}]\n"
      "42\n"
      "{\n"
      "{\"id\":7,\"method\":\"ping\"}\n"
      "{\"id\":\"7\",\"method\":\"ping\"}\r\n"
      "{\"id\":null,\"method\":\"ping\"}\n"
      "  {\"id\":[1,{\"b\":2,\"a\":1}],\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"params\":{}}\t\r\n"
      "{\"id\":1,\"method\":\"ping\"} {}\n"
      "{\"id\":2,\"method\":\"ping\"}\r\r\n"
      "{\"id\":3,\"method\":5}\n"
      "{\"id\":4}\n"
      "{\"id\":5,\"method\":\"Ping\"}\n"
      "{\"id\":1.5e1,\"method\":\"ping\"}");
  bridge.close_input();
  std::string output;
  while (auto line = bridge.read_line()) output += *line + "\n";
  EXPECT_EQ(output,
            R"({"error":{"code":-32601,"message":"unknown method notifications/initialized"},"id":7,"jsonrpc":"2.0"})"
            "\n"
            R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"
            "\n"
            R"({"id":7,"jsonrpc":"2.0","result":{}})"
            "\n"
            R"({"id":"7","jsonrpc":"2.0","result":{}})"
            "\n"
            R"({"id":null,"jsonrpc":"2.0","result":{}})"
            "\n"
            R"({"id":[1,{"a":1,"b":2}],"jsonrpc":"2.0","result":{}})"
            "\n"
            R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"
            "\n"
            R"({"id":2,"jsonrpc":"2.0","result":{}})"
            "\n"
            R"({"error":{"code":-32601,"message":"unknown method "},"id":3,"jsonrpc":"2.0"})"
            "\n"
            R"({"error":{"code":-32601,"message":"unknown method "},"id":4,"jsonrpc":"2.0"})"
            "\n"
            R"({"error":{"code":-32601,"message":"unknown method Ping"},"id":5,"jsonrpc":"2.0"})"
            "\n"
            R"({"id":15.0,"jsonrpc":"2.0","result":{}})"
            "\n");
  EXPECT_EQ(bridge.wait(), 0);
  EXPECT_EQ(bridge.stderr_text(), "");
  EXPECT_EQ(editor.connections(), 0);
}

// A version the bridge speaks is echoed; for any other it answers with its
// newest, and the host decides whether to go on.
TEST_F(Bridge, InitializeAnswersAVersionItSpeaksAndLeavesTheEditorAlone) {
  FakeEditor editor(socket, always(R"({"tools":[]})"));
  auto bridge = start();
  bridge.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})");
  EXPECT_EQ(bridge.read_line(),
            R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":"Corvane Studio is a )"
            R"(RAW photo editor on this Mac. These tools work on the catalogue open in it: find photos, read what )"
            R"(the local analysis found (eyes closed, blurry, near-duplicates, best of each burst), cull, rate, )"
            R"(label, keyword, collect, apply presets, sync settings and export. You never see the photos )"
            R"(themselves: decide from capture data, decisions and the analysis. Confirm with the photographer )"
            R"(before rejecting or exporting many photos.","protocolVersion":"2024-11-05","serverInfo":{"name":)"
            R"("lumaret","version":"0.18.0"}}})");
  const struct {
    const char* request;
    const char* version;
  } cases[] = {
      {R"({"id":2,"method":"initialize"})", "2025-06-18"},
      {R"({"id":3,"method":"initialize","params":{"protocolVersion":20250618}})", "2025-06-18"},
      {R"({"id":4,"method":"initialize","params":["2024-11-05"]})", "2025-06-18"},
      {R"({"id":5,"method":"initialize","params":{"protocolVersion":"not a date"}})", "2025-06-18"},
      {R"({"id":6,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})", "2025-03-26"},
      {R"({"id":7,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})", "2025-06-18"},
      {R"({"id":8,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})", "2025-06-18"},
      {R"({"id":9,"method":"initialize","params":{"protocolVersion":"2024-11-05 "}})", "2025-06-18"},
      {R"({"id":10,"method":"initialize","params":{"protocolVersion":""}})", "2025-06-18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    bridge.send(c.request);
    EXPECT_EQ(next(bridge)["result"]["protocolVersion"], c.version);
  }
  // A tool call that is only a notification is not forwarded either.
  bridge.send(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"reject","arguments":{}}})");
  bridge.send(R"({"jsonrpc":"2.0","id":11,"method":"ping"})");
  EXPECT_EQ(next(bridge)["id"], 11);
  EXPECT_EQ(editor.connections(), 0);
  EXPECT_TRUE(editor.requests().empty());
  EXPECT_EQ(bridge.wait(), 0);
}

TEST_F(Bridge, ToolListPassesTheCatalogueThrough) {
  const std::string tools =
      R"([{"description":"Rate photos","inputSchema":{"properties":{"stars":{"maximum":5,"type":"integer"}},)"
      R"("type":"object"},"name":"rate"},{"name":"find","x-extra":[null,1.5,"é"]}])";
  const struct {
    const char* name;
    std::string reply;
    std::string tools;
  } cases[] = {
      {"catalogue", R"({"other":1,"tools":)" + tools + "}", tools},
      {"empty object", "{}", "[]"},
      {"not an object", R"([{"tools":[1]}])", "[]"},
      {"tools of another type", R"({"tools":"none"})", R"("none")"},
  };
  std::vector<std::string> replies;
  for (const auto& c : cases) replies.push_back(c.reply);
  FakeEditor editor(socket, in_turn(replies));
  auto bridge = start();
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) + R"(,"method":"tools/list"})");
    EXPECT_EQ(bridge.read_line(), R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{"tools":)" +
                                      c.tools + "}}");
  }
  // Never cached: each listing asked the editor, on one connection.
  EXPECT_EQ(editor.requests(), std::vector<std::string>(std::size(cases), R"({"list":true})"));
  EXPECT_EQ(editor.connections(), 1);
  // Input closed while connected: a normal exit.
  EXPECT_EQ(bridge.wait(), 0);
  EXPECT_EQ(bridge.stderr_text(), "");
}

TEST_F(Bridge, ToolCallsForwardNamesAndArgumentsAndWrapTheOutcome) {
  const struct {
    const char* name;
    const char* params;  // the "params" member, or "" for none
    const char* reply;
    const char* forwarded;
    const char* text;
    bool is_error;
  } cases[] = {
      {"object result", R"({"name":"rate","arguments":{"stars":5,"ids":[3,1]}})",
       R"({"ok":true,"result":{"rated":2,"changed":[3,1]}})", R"({"args":{"ids":[3,1],"stars":5},"tool":"rate"})",
       R"({"changed":[3,1],"rated":2})", false},
      {"string result keeps its quotes", R"({"name":"label","arguments":{"label":"red"}})",
       R"({"ok":true,"result":"done"})", R"({"args":{"label":"red"},"tool":"label"})", R"("done")", false},
      {"no result", R"({"name":"sync","arguments":{}})", R"({"ok":true})", R"({"args":{},"tool":"sync"})", "", false},
      {"null result", R"({"name":"sync","arguments":{}})", R"({"ok":true,"result":null})",
       R"({"args":{},"tool":"sync"})", "null", false},
      {"refused without a reason", R"({"name":"reject","arguments":{"ids":[1]}})", R"({"ok":false})",
       R"({"args":{"ids":[1]},"tool":"reject"})", "refused", true},
      {"ok is not the boolean true", R"({"name":"export","arguments":{}})",
       R"({"ok":"yes","error":"no photos selected","result":1})", R"({"args":{},"tool":"export"})",
       "no photos selected", true},
      {"error of another type", R"({"name":"export","arguments":{}})", R"({"ok":1,"error":{"why":"x"}})",
       R"({"args":{},"tool":"export"})", "refused", true},
      {"reply not an object", R"({"name":"export","arguments":{}})", R"(["ok",true])",
       R"({"args":{},"tool":"export"})", "refused", true},
      {"no arguments, no name", R"({})", R"({"ok":true,"result":[]})", R"({"args":{},"tool":""})", "[]", false},
      {"no params", "", R"({"ok":true,"result":0})", R"({"args":{},"tool":""})", "0", false},
      {"arguments of any type, name not a string", R"({"name":7,"arguments":[1,"\u2603"]})",
       R"({"ok":true,"result":"\u2603"})", R"({"args":[1,"☃"],"tool":""})", "\"☃\"", false},
  };
  std::vector<std::string> replies;
  for (const auto& c : cases) replies.push_back(c.reply);
  FakeEditor editor(socket, in_turn(replies));
  auto bridge = start();
  int id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string request = R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) + R"(,"method":"tools/call")";
    if (*c.params) request += std::string(R"(,"params":)") + c.params;
    bridge.send(request + "}");
    const Json content = Json::array({Json::object({{"text", c.text}, {"type", "text"}})});
    const Json expected = Json::object(
        {{"id", id}, {"jsonrpc", "2.0"}, {"result", Json::object({{"content", content}, {"isError", c.is_error}})}});
    EXPECT_EQ(bridge.read_line(), expected.dump());
    const auto received = editor.requests();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), c.forwarded);
  }
  EXPECT_EQ(editor.requests().size(), std::size(cases));
  EXPECT_EQ(bridge.wait(), 0);
}

TEST_F(Bridge, AnEditorThatHangsUpAfterEachAnswerIsReconnectedTransparently) {
  FakeEditor editor(socket, [](const std::string& request) {
    return FakeEditor::Answer{R"({"ok":true,"result":)" + Json(request).dump() + "}\n", true};
  });
  auto bridge = start();
  for (int id = 1; id <= 3; ++id) {
    SCOPED_TRACE(id);
    bridge.send(R"({"id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":"n)" +
                std::to_string(id) + R"("}})");
    const Json response = next(bridge);
    EXPECT_EQ(response["result"]["isError"], false);
    EXPECT_EQ(response["result"]["content"][0]["text"],
              Json(R"({"args":{},"tool":"n)" + std::to_string(id) + R"("})").dump());
  }
  // Each call reached the editor exactly once, each on a new connection.
  EXPECT_EQ(editor.requests().size(), 3u);
  EXPECT_EQ(editor.connections(), 3);
  EXPECT_EQ(bridge.wait(), 0);
}

// The host closing its end while the editor stays silent once left the bridge
// waiting out the ten-minute reply limit, twice.
TEST_F(Bridge, TheHostLeavingEndsTheWaitOnASilentEditor) {
  FakeEditor editor(socket, [](const std::string&) { return FakeEditor::Answer{}; });
  auto bridge = start();
  bridge.send(R"({"id":1,"method":"tools/call","params":{"name":"export","arguments":{}}})");
  ASSERT_EQ(editor.await_requests(1).size(), 1u);
  bridge.close_input();
  EXPECT_EQ(bridge.read_line(),
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Corvane Studio is not answering",)"
            R"("type":"text"}],"isError":true}})");
  EXPECT_EQ(bridge.wait(), 0);
  // No second attempt for a host that is gone.
  EXPECT_EQ(editor.connections(), 1);
}

TEST_F(Bridge, TwoFailedExchangesInARowMeanTheEditorIsNotAnswering) {
  const struct {
    const char* name;
    FakeEditor::Answer answer;
  } cases[] = {
      {"garbage", {"this is not json\n"}},
      {"invalid UTF-8", {"{\"ok\":true,\"result\":\"\xff\"}\n"}},
      {"two values on a line", {"{\"ok\":true} {}\n"}},
      {"text after a NUL", {std::string("{\"ok\":true,\"result\":1}\0garbage\n", 31)}},
      {"hangs up without a word", {"", true}},
      {"partial line, then hangs up", {"{\"ok\":tr", true}},
      {"nested past any sane depth", {std::string(100000, '[') + std::string(100000, ']') + "\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "bad.sock";
    std::filesystem::remove(path);
    FakeEditor editor(path, [&c](const std::string&) { return c.answer; });
    auto bridge = start({{"LUMARET_ASSISTANT_SOCKET", path}});
    bridge.send(R"({"id":1,"method":"tools/call","params":{"name":"rate","arguments":{}}})");
    EXPECT_EQ(bridge.read_line(),
              R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Corvane Studio is not answering",)"
              R"("type":"text"}],"isError":true}})");
    bridge.send(R"({"id":2,"method":"tools/list"})");
    EXPECT_EQ(bridge.read_line(),
              R"({"error":{"code":-32000,"message":"Corvane Studio is not answering"},"id":2,"jsonrpc":"2.0"})");
    // Two attempts per request, each on a fresh connection.
    EXPECT_EQ(editor.connections(), 4);
    EXPECT_EQ(editor.requests().size(), 4u);
    bridge.send(R"({"id":3,"method":"ping"})");
    EXPECT_EQ(next(bridge)["id"], 3);
    EXPECT_EQ(bridge.wait(), 0);
  }
}

// Neither is JSON; each once slipped through the reader as the value before it.
TEST_F(Bridge, ANulOrAByteOrderMarkMakesAHostLineAParseError) {
  auto bridge = start();
  bridge.write(std::string("{\"id\":5,\"method\":\"ping\"}\0garbage\n", 33));
  bridge.send("\xEF\xBB\xBF{\"id\":6,\"method\":\"ping\"}");
  bridge.send(R"({"id":7,"method":"ping"})");
  const std::string parse_error = R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})";
  EXPECT_EQ(bridge.read_line(), parse_error);
  EXPECT_EQ(bridge.read_line(), parse_error);
  EXPECT_EQ(bridge.read_line(), R"({"id":7,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(bridge.wait(), 0);
}

TEST_F(Bridge, RepliesAndArgumentsFarLargerThanTheSocketBufferPassWhole) {
  Json tools = Json::array();
  for (int i = 0; i < 4000; ++i) {
    tools.push_back({{"name", "tool" + std::to_string(i)},
                     {"description", std::string(300, 'a' + i % 26)},
                     {"inputSchema", {{"type", "object"}}}});
  }
  const std::string big_text(3 << 20, 'z');
  FakeEditor editor(socket, [&](const std::string& request) {
    if (request == R"({"list":true})") return FakeEditor::Answer{Json{{"tools", tools}}.dump() + "\n"};
    return FakeEditor::Answer{Json{{"ok", true}, {"result", Json::parse(request)["args"]["text"]}}.dump() + "\n"};
  });
  auto bridge = start();
  bridge.send(R"({"id":1,"method":"tools/list"})");
  EXPECT_EQ(next(bridge)["result"]["tools"], tools);
  bridge.send(Json{{"id", 2}, {"method", "tools/call"}, {"params", {{"name", "keyword"}, {"arguments", {{"text", big_text}}}}}}
                  .dump());
  EXPECT_EQ(next(bridge)["result"]["content"][0]["text"], "\"" + big_text + "\"");
  EXPECT_EQ(editor.connections(), 1);
  EXPECT_EQ(bridge.wait(), 0);
}

TEST_F(Bridge, ASocketThatCannotBeDuplicatedGivesTheSystemsTextAndIsClosed) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer runtime needs more than four descriptors to start";
#endif
  FakeEditor editor(socket, always(R"({"tools":[]})"));
  // Four descriptors: the socket takes the last one, so its duplicate fails.
  // Were the socket kept, the second request could not even connect.
  PipeDriver bridge("/bin/sh", {{"LUMARET_ASSISTANT_SOCKET", socket}, {"PATH", bin}}, std::chrono::seconds(60),
                    {"-c", "ulimit -n 4 && exec '" + program_path("lumaret-mcp") + "'"});
  bridge.send(R"({"id":1,"method":"tools/list"})");
  EXPECT_EQ(bridge.read_line(), R"({"error":{"code":-32000,"message":"Too many open files"},"id":1,"jsonrpc":"2.0"})");
  bridge.send(R"({"id":2,"method":"tools/call","params":{"name":"rate"}})");
  EXPECT_EQ(bridge.read_line(),
            R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"Too many open files","type":"text"}],)"
            R"("isError":true}})");
  EXPECT_TRUE(editor.requests().empty());
  EXPECT_EQ(bridge.wait(), 0);
}

TEST_F(Bridge, InvalidUtf8OnTheInputEndsItQuietly) {
  auto bridge = start();
  bridge.write("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"\xc3\x28\"}\n{\"id\":3,\"method\":\"ping\"}\n");
  EXPECT_EQ(next(bridge)["id"], 1);
  EXPECT_EQ(bridge.read_line(), std::nullopt);
  EXPECT_EQ(bridge.wait(), 0);
  EXPECT_EQ(bridge.stderr_text(), "");
}

// Without the variable, or with it empty, the socket is in this system's
// place: on Linux the runtime folder, else the data folder.
TEST_F(Bridge, WithoutTheVariableTheSocketIsInTheSystemsPlace) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string folder;
  };
#ifdef __APPLE__
  const Case cases[] = {{"home", {{"HOME", dir.path()}}, dir / "Library/Application Support/Lumaret"}};
#else
  const Case cases[] = {
      {"runtime folder", {{"XDG_RUNTIME_DIR", dir / "run"}, {"XDG_DATA_HOME", dir / "data"}}, dir / "run/lumaret"},
      {"data folder", {{"XDG_RUNTIME_DIR", ""}, {"XDG_DATA_HOME", dir / "data"}}, dir / "data/lumaret"},
      {"under home", {{"XDG_RUNTIME_DIR", ""}, {"XDG_DATA_HOME", ""}, {"HOME", dir.path()}},
       dir / ".local/share/lumaret"},
  };
#endif
  for (const auto& c : cases) {
    std::filesystem::create_directories(c.folder);
    FakeEditor editor(c.folder + "/assistant.sock", always(R"({"tools":[{"name":"home"}]})"));
    auto env = c.env;
    env.emplace("LUMARET_ASSISTANT_SOCKET", "");
    env.emplace("LUMARET_EDITOR_COMMAND", "");
    env.emplace("PATH", bin);
    for (const bool empty : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (empty ? ", the variable empty" : ", the variable unset"));
      // The driver unsets a variable given as empty; a shell sets it so.
      PipeDriver bridge = empty ? PipeDriver("/bin/sh", env, std::chrono::seconds(60),
                                             {"-c", "LUMARET_ASSISTANT_SOCKET= exec '" + program_path("lumaret-mcp") + "'"})
                                : PipeDriver(program_path("lumaret-mcp"), env);
      bridge.send(R"({"id":1,"method":"tools/list"})");
      EXPECT_EQ(bridge.read_line(), R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"name":"home"}]}})");
      EXPECT_EQ(bridge.wait(), 0);
    }
    EXPECT_EQ(editor.connections(), 2);
  }
}

TEST_F(Bridge, AnEditorThatIsNotRunningIsLaunchedAndWaitedFor) {
  // The configured launcher records its arguments, which also starts the
  // fake editor a moment later, and chatters on standard output, which must
  // not reach the host.
  const std::string args_file = dir / "launch.args";
  const std::string launcher = bin + "/launch-editor";
  {
    std::ofstream script(launcher);
    script << "#!/bin/sh\nprintf '%s\\n' \"$*\" > '" << args_file << "'\necho launched\n";
  }
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  FakeEditor editor(socket, always(R"({"tools":[{"name":"late"}]})"), args_file, std::chrono::milliseconds(1000));
  auto bridge = start({{"LUMARET_EDITOR_COMMAND", launcher + " -g  --profile=work studio"}});
  bridge.send(R"({"id":1,"method":"tools/list"})");
  EXPECT_EQ(bridge.read_line(), R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"name":"late"}]}})");
  bridge.send(R"({"id":2,"method":"ping"})");
  EXPECT_EQ(bridge.read_line(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  std::ifstream recorded(args_file);
  std::string args;
  std::getline(recorded, args);
  // Split at spaces, taken literally: no shell ever sees the command.
  EXPECT_EQ(args, "-g --profile=work studio");
  EXPECT_EQ(editor.connections(), 1);
  EXPECT_EQ(bridge.wait(), 0);
  EXPECT_EQ(bridge.stderr_text(), "launched\n");
}

// On Linux nothing launches the editor unless LUMARET_EDITOR_COMMAND says
// how: a program called `open` on PATH is never run, and the request gets
// its answer at once rather than after the 40-second wait (the driver's
// deadline is far shorter).
TEST_F(Bridge, WithoutALaunchCommandNothingIsRunAndTheAnswerComesAtOnce) {
  const std::string ran = dir / "open.ran";
  {
    std::ofstream script(bin + "/open");
    script << "#!/bin/sh\n: > '" << ran << "'\n";
  }
  std::filesystem::permissions(bin + "/open", std::filesystem::perms::owner_all);
  for (const char* value : {"", " "}) {
    SCOPED_TRACE(std::string("LUMARET_EDITOR_COMMAND=\"") + value + "\"");
    auto bridge = start({{"LUMARET_EDITOR_COMMAND", value}}, std::chrono::seconds(20));
    bridge.send(R"({"id":1,"method":"tools/list"})");
    EXPECT_EQ(bridge.read_line(),
              R"({"error":{"code":-32000,"message":"Corvane Studio is not answering. Open Corvane Studio and turn on )"
              "Preferences \u203a General \u203a Let AI assistants use Corvane Studio."
              R"("},"id":1,"jsonrpc":"2.0"})");
    EXPECT_EQ(bridge.wait(), 0);
    EXPECT_EQ(bridge.stderr_text(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(ran));
}

// A path that no editor can ever listen at is told as it is, at once, and
// nothing is launched: waiting would not help.
TEST_F(Bridge, ASocketPathThatCanNeverListenSaysWhy) {
  const std::string ran = dir / "launcher.ran";
  const std::string launcher = bin + "/launch-editor";
  {
    std::ofstream script(launcher);
    script << "#!/bin/sh\n: > '" << ran << "'\n";
  }
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  const std::string file = dir / "notes.txt";
  std::ofstream(file) << "not a socket\n";
  const std::string folder = dir / "folder.sock";
  std::filesystem::create_directory(folder);
  // One byte more than a socket address holds; one byte less connects as usual.
  const std::size_t most = sizeof(sockaddr_un::sun_path) - 1;
  const std::string too_long = (dir / std::string(200, 'd')).string().substr(0, most + 1);
  const struct {
    std::string name;
    std::string path;
    std::string message;
  } cases[] = {
      {"too long", too_long,
       fmt::format("the editor's socket path is too long for a Unix socket ({} bytes, at most {}): {}", most + 1, most,
                   too_long)},
      {"an ordinary file", file, "the editor's socket " + file + " is an ordinary file, not a socket"},
      {"a folder", folder, "the editor's socket " + folder + " is a folder, not a socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bridge = start({{"LUMARET_ASSISTANT_SOCKET", c.path}, {"LUMARET_EDITOR_COMMAND", launcher}},
                        std::chrono::seconds(20));
    bridge.send(R"({"id":1,"method":"tools/list"})");
    EXPECT_EQ(next(bridge), Json({{"error", {{"code", -32000}, {"message", c.message}}}, {"id", 1}, {"jsonrpc", "2.0"}}));
    bridge.send(R"({"id":2,"method":"tools/call","params":{"name":"rate"}})");
    const Json call = next(bridge);
    EXPECT_EQ(call["result"]["content"][0]["text"], c.message);
    EXPECT_EQ(call["result"]["isError"], true);
    EXPECT_EQ(bridge.wait(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(ran));

  const std::string longest = too_long.substr(0, most);
  FakeEditor editor(longest, always(R"({"tools":[{"name":"far"}]})"));
  auto bridge = start({{"LUMARET_ASSISTANT_SOCKET", longest}});
  bridge.send(R"({"id":1,"method":"tools/list"})");
  EXPECT_EQ(bridge.read_line(), R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"name":"far"}]}})");
  EXPECT_EQ(bridge.wait(), 0);
}

// A launch command that ended with a failure means the editor will not
// come: the answer is given then, not after the 40-second wait (the driver's
// deadline is far shorter), and both the answer and the log say what became
// of the command. One
// of them even starts an editor, a moment after it failed: it is not waited for.
TEST_F(Bridge, ALaunchCommandThatFailedEndsTheWait) {
  const std::string failing = bin + "/failing-launcher";
  const std::string started = dir / "started";
  {
    std::ofstream script(failing);
    script << "#!/bin/sh\n: > '" << started << "'\necho 'no display' >&2\nexit 3\n";
  }
  std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
  const std::string killed = bin + "/killed-launcher";
  {
    std::ofstream script(killed);
    script << "#!/bin/sh\nkill -9 $$\n";
  }
  std::filesystem::permissions(killed, std::filesystem::perms::owner_all);
  std::ofstream(bin + "/plain-text") << "not a program\n";
  const struct {
    std::string command;
    std::string log;
    std::string answer;  // after the way on
  } cases[] = {
      {"/bin/false", "] [warning] the launch command exited with status 1: the editor will not come\n",
       "The launch command `/bin/false` exited with status 1."},
      {failing, "no display\n", "The launch command `" + failing + "` exited with status 3."},
      {failing + " --now", "] [warning] the launch command exited with status 3: the editor will not come\n",
       "The launch command `" + failing + " --now` exited with status 3."},
      {killed, "] [warning] the launch command ended by signal 9: the editor will not come\n",
       "The launch command `" + killed + "` ended by signal 9."},
      {dir / "no-such-launcher", "] [warning] cannot run " + (dir / "no-such-launcher").string() + ": No such file or directory\n",
       "The launch command `" + (dir / "no-such-launcher").string() + "` cannot be run: No such file or directory."},
      {bin + "/plain-text", "] [warning] cannot run " + bin + "/plain-text: Permission denied\n",
       "The launch command `" + bin + "/plain-text` cannot be run: Permission denied."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string not_running =
        R"(Corvane Studio is not answering. Open Corvane Studio and turn on )"
        "Preferences \u203a General \u203a Let AI assistants use Corvane Studio. " + c.answer;
    std::filesystem::remove(started);
    FakeEditor late(socket, always(R"({"tools":[{"name":"late"}]})"), started, std::chrono::milliseconds(3000));
    auto bridge = start({{"LUMARET_EDITOR_COMMAND", c.command}, {"LUMARET_LOG", "warn"}}, std::chrono::seconds(20));
    bridge.send(R"({"id":1,"method":"tools/list"})");
    EXPECT_EQ(bridge.read_line(), R"({"error":{"code":-32000,"message":")" + not_running + R"("},"id":1,"jsonrpc":"2.0"})");
    bridge.send(R"({"id":2,"method":"tools/call","params":{"name":"rate"}})");
    EXPECT_EQ(bridge.read_line(), R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":")" + not_running +
                                      R"(","type":"text"}],"isError":true}})");
    EXPECT_EQ(bridge.wait(), 0);
    EXPECT_NE(bridge.stderr_text().find(c.log), std::string::npos) << bridge.stderr_text();
    EXPECT_EQ(late.connections(), 0);
  }
}

// A launch command that goes on running (the editor itself, in the
// foreground) is not waited for: the bridge connects once the editor listens.
TEST_F(Bridge, ALaunchCommandThatKeepsRunningIsNotWaitedFor) {
  const std::string launcher = bin + "/foreground-editor";
  const std::string started = dir / "started";
  const std::string pid_file = dir / "launcher.pid";
  {
    std::ofstream script(launcher);
    script << "#!/bin/sh\necho $$ > '" << pid_file << "'\n: > '" << started << "'\nexec /bin/sleep 60\n";
  }
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  FakeEditor editor(socket, always(R"({"tools":[{"name":"foreground"}]})"), started);
  auto bridge = start({{"LUMARET_EDITOR_COMMAND", launcher}, {"LUMARET_LOG", "info"}}, std::chrono::seconds(20));
  bridge.send(R"({"id":1,"method":"tools/list"})");
  EXPECT_EQ(bridge.read_line(), R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"name":"foreground"}]}})");
  // The launcher holds the bridge's standard error: it goes first.
  std::ifstream pid_in(pid_file);
  pid_t pid = 0;
  pid_in >> pid;
  if (pid > 0) ::kill(pid, SIGTERM);
  EXPECT_EQ(bridge.wait(), 0);
  EXPECT_NE(bridge.stderr_text().find("] [info] the launch command still runs\n"), std::string::npos)
      << bridge.stderr_text();
}

// LUMARET_LOG tells what the bridge does, on standard error only.
TEST_F(Bridge, TheLogSaysWhatTheBridgeDoes) {
  const std::string launcher = bin + "/launch-editor";
  const std::string launched = dir / "launched";
  {
    std::ofstream script(launcher);
    script << "#!/bin/sh\n: > '" << launched << "'\n";
  }
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  // An editor that comes up once launched, and hangs up after each answer.
  // It listens a moment after the launcher made its file, by when the
  // launcher has ended and its status is in the log.
  FakeEditor editor(
      socket, [](const std::string&) { return FakeEditor::Answer{R"({"ok":true,"result":1})" "\n", true}; },
      launched, std::chrono::milliseconds(300));
  auto bridge = start({{"LUMARET_EDITOR_COMMAND", launcher}, {"LUMARET_LOG", "info"}});
  for (int id = 1; id <= 2; ++id) {
    bridge.send(R"({"id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":"rate"}})");
    EXPECT_EQ(next(bridge)["result"]["isError"], false);
  }
  EXPECT_EQ(bridge.wait(), 0);
  const std::string log = bridge.stderr_text();
  for (const std::string& record : std::vector<std::string>{
           "] [info] connecting to " + socket + "\n",
           "] [info] no editor listens at " + socket + " (",
           "] [info] launching the editor: " + launcher + "\n",
           "] [info] the launch command exited with status 0\n",
           "] [info] waiting up to 40000 ms for the editor at " + socket + "\n",
           "] [info] the editor listens at " + socket + " after ",
           "] [info] connected to " + socket + "\n",
           "] [info] the tool rate: answered in ",
           "] [warning] the tool rate: failed after ",
           "] [info] reconnecting to the editor\n",
       }) {
    EXPECT_NE(log.find(record), std::string::npos) << record << "\nin:\n" << log;
  }
  // The second call: a failed exchange on the old connection, then an
  // answer on a new one.
  EXPECT_EQ(editor.connections(), 2);
}

// Slow by nature (the bridge waits 40 seconds for an editor that never
// comes); run it alone with --gtest_filter='SlowBridge.*'.
TEST(SlowBridge, NothingListensAndNoEditorStarts) {
  TempDir dir;
  PipeDriver bridge(program_path("lumaret-mcp"),
                    {{"LUMARET_ASSISTANT_SOCKET", dir / "nobody.sock"},
                     {"PATH", dir.path()},
                     {"LUMARET_EDITOR_COMMAND", "/bin/true"}},
                    std::chrono::seconds(120));
  const auto asked = std::chrono::steady_clock::now();
  bridge.send(R"({"id":1,"method":"tools/list"})");
  EXPECT_EQ(bridge.read_line(),
            R"({"error":{"code":-32000,"message":"Corvane Studio is not answering. Open Corvane Studio and turn on )"
            "Preferences \u203a General \u203a Let AI assistants use Corvane Studio."
            R"("},"id":1,"jsonrpc":"2.0"})");
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(40));
  EXPECT_EQ(bridge.wait(), 0);
}

}  // namespace
}  // namespace lumaret::test
