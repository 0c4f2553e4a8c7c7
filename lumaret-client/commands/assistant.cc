// "tools" and "call": the assistant bridge, driven the way an assistant's
// host drives it (JSON-RPC lines on its standard streams).
#include "lumaret-client/commands/assistant.h"

#include <cstdlib>

#include "lumaret-client/cli.h"
#include "lumaret-client/helpers/helper.h"
#include "lumaret-client/json_out.h"
#include "lumaret-client/output.h"
#include "lumaret-client/usage.h"
#include "lumaret-core/utf8.h"
#include "lumaret-mcp/editor.h"

namespace lumaret::client {
namespace {

using json = Json;

// The bridge answers at once unless it waits for the editor (being launched,
// or busy with a long tool call): say so rather than sit silent.
constexpr int kQuietPolls = 5;  // of about 100 ms each

// The bridge's text when the editor's socket takes requests but gives no
// usable reply.
constexpr std::string_view kEditorSilent = "Corvane Studio is not answering";

// The bridge's own texts for an editor it cannot reach say nothing of where
// it looked: the client adds the socket's path.
Error with_socket(std::string text) {
  const std::string socket = mcp::assistant_socket();
  if (text.starts_with(mcp::kEditorNotRunning))
    return Error(std::move(text)).context(fmt::format("no editor listens at {}", socket));
  if (text == kEditorSilent) return Error(std::move(text)).context(fmt::format("the editor at {} does not answer", socket));
  return Error(std::move(text));
}

Result<json> rpc(Helper& bridge, int id, std::string_view method, json params) {
  const json request{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
  if (auto sent = bridge.send(json_text(request)); !sent) return std::unexpected(sent.error());
  int polls = 0;
  // Only these two reach the editor; the others the bridge answers itself.
  const bool editor = method == "tools/list" || method == "tools/call";
  bridge.idle = [&polls, editor]() -> Status {
    if (editor && ++polls == kQuietPolls) tell("waiting for the editor…");
    return {};
  };
  auto line = bridge.read_line();
  bridge.idle = nullptr;
  if (!line) return std::unexpected(line.error());
  json response = json::parse(*line, nullptr, false);
  if (response.is_discarded() || !response.is_object()) return fail("unexpected reply from lumaret-mcp: {}", *line);
  if (response.contains("error")) {
    const auto& error = response["error"];
    return fail(with_socket(error.is_object() && error.value("message", json()).is_string()
                                ? error["message"].get<std::string>()
                                : json_text(error)));
  }
  // Every result this client asks for is an object; anything else, like a
  // malformed reply, is told rather than read.
  json result = response.value("result", json());
  if (!result.is_object()) return fail("unexpected reply from lumaret-mcp: {}", *line);
  return result;
}

Result<Helper> start_bridge() {
  auto bridge = Helper::start("lumaret-mcp");
  if (!bridge) return std::unexpected(bridge.error());
  auto hello = rpc(*bridge, 1, "initialize",
                   {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()},
                    {"clientInfo", {{"name", "lumaret-client"}, {"version", "1"}}}});
  if (!hello) return std::unexpected(hello.error());
  if (auto sent = bridge->send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"); !sent)
    return std::unexpected(sent.error());
  return bridge;
}

}  // namespace

static std::string editor_socket_text() {
  // The bridge takes an empty value for unset, and so does the text.
  const char* socket = std::getenv("LUMARET_ASSISTANT_SOCKET");
  return fmt::format("The editor's socket ({}):\n  {}",
                     socket && *socket ? "LUMARET_ASSISTANT_SOCKET"
                                                            : "LUMARET_ASSISTANT_SOCKET is not set: this system's default",
                     mcp::assistant_socket());
}

static Status run_tools(const Args&) {
  auto bridge = start_bridge();
  if (!bridge) return std::unexpected(bridge.error());
  auto listed = rpc(*bridge, 2, "tools/list", json::object());
  if (!listed) return std::unexpected(listed.error());
  const json tools = listed->value("tools", json::array());
  say("{} tool{} in the editor:\n", tools.size(), tools.size() == 1 ? "" : "s");
  for (const auto& tool : tools) {
    if (!tool.is_object()) continue;
    std::string description = tool.value("description", json("")).is_string() ? tool["description"].get<std::string>() : "";
    if (const auto newline = description.find('\n'); newline != std::string::npos) description.resize(newline);
    say("  {:<24} {}\n", tool.value("name", json("?")).is_string() ? tool["name"].get<std::string>() : "?",
        description);
  }
  return {};
}

static Status run_call(const Args& args) {
  // A tool name is JSON text, so it must be UTF-8 to name any tool at all.
  if (!is_valid_utf8(args.positional[0]))
    return fail(usage_error(fmt::format("the tool name must be UTF-8 text, not `{}`", utf8_lossy(args.positional[0]))));
  json arguments = json::object();
  if (args.positional.size() > 1) {
    arguments = json::parse(args.positional[1], nullptr, false);
    if (arguments.is_discarded() || !arguments.is_object())
      return fail(usage_error(fmt::format("the arguments must be one JSON object, not `{}`", args.positional[1])));
  }
  auto bridge = start_bridge();
  if (!bridge) return std::unexpected(bridge.error());
  auto called = rpc(*bridge, 2, "tools/call", {{"name", args.positional[0]}, {"arguments", arguments}});
  if (!called) return std::unexpected(called.error());
  std::string text;
  for (const auto& part : called->value("content", json::array()))
    if (part.is_object() && part.value("text", json()).is_string()) text += part["text"].get<std::string>();
  if (const json error = called->value("isError", json(false)); error.is_boolean() && error.get<bool>())
    return fail(with_socket(std::move(text)));
  say("{}\n", text);
  return {};
}

std::vector<Command> assistant_commands() {
  return {
      {"tools", "", "the editor's tools, through the assistant bridge",
       "Starts lumaret-mcp as an assistant's host does, says initialize, and lists the tools.",
       {}, 0, 0, run_tools, nullptr, editor_socket_text},
      {"call", "TOOL [JSON]", "call one of the editor's tools with a JSON object of arguments", "", {}, 1, 2, run_call,
       nullptr, editor_socket_text},
  };
}

}  // namespace lumaret::client
