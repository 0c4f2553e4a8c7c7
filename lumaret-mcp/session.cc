#include "lumaret-mcp/session.h"

#include <chrono>

#include <fmt/ranges.h>

#include "lumaret-core/log.h"
#include "lumaret-mcp/rpc.h"

namespace lumaret::mcp {
namespace {

constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";

spdlog::logger& logger() {
  static spdlog::logger& session = log::get("lumaret_mcp::session");
  return session;
}

constexpr std::string_view kInstructions =
    "Corvane Studio is a RAW photo editor on this Mac. These tools work on the catalogue open in it: "
    "find photos, read what the local analysis found (eyes closed, blurry, near-duplicates, best of "
    "each burst), cull, rate, label, keyword, collect, apply presets, sync settings and export. You "
    "never see the photos themselves: decide from capture data, decisions and the analysis. Confirm "
    "with the photographer before rejecting or exporting many photos.";

// The member `name` of `value`, or nullptr when `value` is not an object or
// lacks it.
const Json* member(const Json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

Json initialize_result(const Json& params) {
  const Json* version = member(params, "protocolVersion");
  return Json::object({
      {"capabilities", Json::object({{"tools", Json::object()}})},
      {"instructions", kInstructions},
      {"protocolVersion", version && version->is_string() ? *version : Json(kDefaultProtocolVersion)},
      {"serverInfo", Json::object({{"name", "lumaret"}, {"version", "0.18.0"}})},
  });
}

// A tool call's response: the text whose JSON string `write_text` appends,
// as the only content.
template <typename WriteText>
void tool_response(std::string& out, const Json& id, WriteText write_text, bool is_error) {
  rpc::begin_success(out, id);
  out += R"({"content":[{"text":)";
  write_text(out);
  out += is_error ? R"(,"type":"text"}],"isError":true})" : R"(,"type":"text"}],"isError":false})";
  out += rpc::kSuccessEnd;
}

// What an exchange was for, in the log.
std::string subject(const Json* tool) {
  return tool && tool->is_string() ? "the tool " + tool->get<std::string>() : "the tool list";
}

}  // namespace

bool Session::handle(const Json& request, std::string& response) {
  static const Json kNone;
  const Json* id = member(request, "id");
  if (!id) return false;
  const Json* method_value = member(request, "method");
  const std::string_view method =
      method_value && method_value->is_string() ? std::string_view(method_value->get_ref<const std::string&>()) : "";
  const Json* params_value = member(request, "params");
  const Json& params = params_value ? *params_value : kNone;

  if (method == "ping") rpc::success(response, *id, Json::object());
  else if (method == "initialize") rpc::success(response, *id, initialize_result(params));
  else if (method == "tools/list") list_tools(*id, response);
  else if (method == "tools/call") call_tool(*id, params, response);
  else rpc::failure(response, *id, rpc::kMethodNotFound, "unknown method " + std::string(method));
  return true;
}

void Session::list_tools(const Json& id, std::string& response) {
  auto reply = ask(Json::object({{"list", true}}));
  if (!reply) return rpc::failure(response, id, rpc::kEditorFailed, reply.error().message());
  const Json* tools = member(*reply, "tools");
  rpc::begin_success(response, id);
  response += R"({"tools":)";
  if (tools) append_compact(response, *tools);
  else response += "[]";
  response += "}";
  response += rpc::kSuccessEnd;
}

void Session::call_tool(const Json& id, const Json& params, std::string& response) {
  static const Json kNoName("");
  const Json* name = member(params, "name");
  if (!name || !name->is_string()) name = &kNoName;
  const Json* arguments = member(params, "arguments");
  // The editor's line is written straight from the request's values, with
  // its members in byte order as everywhere on the wire.
  line_.assign(R"({"args":)");
  if (arguments) append_compact(line_, *arguments);
  else line_ += "{}";
  line_ += R"(,"tool":)";
  append_compact(line_, *name);
  line_ += "}\n";
  auto reply = exchange(line_, name);
  if (!reply) {
    const auto& message = reply.error().message();
    return tool_response(response, id, [&](std::string& out) { append_compact(out, Json(message)); }, true);
  }

  const Json* ok = member(*reply, "ok");
  if (ok && ok->is_boolean() && ok->get<bool>()) {
    const Json* result = member(*reply, "result");
    return tool_response(
        response, id,
        [result](std::string& out) {
          if (result) append_compact_quoted(out, *result);
          else out += R"("")";
        },
        false);
  }
  const Json* error = member(*reply, "error");
  tool_response(
      response, id,
      [error](std::string& out) {
        if (error && error->is_string()) append_compact(out, *error);
        else out += R"("refused")";
      },
      true);
}

Status Session::connect() {
  auto connection = Connection::open(options_);
  if (!connection) return fail(std::move(connection.error()));
  connection_ = std::move(*connection);
  return {};
}

Result<Json> Session::ask(const Json& message) {
  line_.clear();
  append_compact(line_, message);
  line_ += '\n';
  return exchange(line_, member(message, "tool"));
}

Result<Json> Session::exchange(std::string_view line, const Json* tool) {
  Error last("no exchange");
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (!connection_) {
      if (attempt > 1) logger().info("reconnecting to the editor");
      if (auto connected = connect(); !connected) return fail(std::move(connected.error()));
    }
    const auto start = std::chrono::steady_clock::now();
    auto reply = connection_->exchange(line, options_.reply_limit);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (!reply) {
      last = std::move(reply.error());
    } else if (!is_utf8(*reply)) {
      last = Error("the editor's reply is not UTF-8");
    } else if (auto value = parse_json(*reply)) {
      if (logger().should_log(spdlog::level::info)) logger().info("{}: answered in {} ms", subject(tool), took);
      return std::move(*value);
    } else {
      last = Error("the editor's reply is not JSON");
    }
    logger().warn("{}: failed after {} ms (attempt {} of 2): {}", subject(tool), took, attempt,
                  fmt::join(last.chain().rbegin(), last.chain().rend(), ": "));
    connection_.reset();
    if (hung_up(options_.host_input)) break;
  }
  return fail(std::move(last).context(std::string(kEditorNotAnswering)));
}

}  // namespace lumaret::mcp
