#include "lumaret-mcp/session.h"

#include <chrono>

#include <fmt/ranges.h>

#include "lumaret-core/log.h"
#include "lumaret-core/utf8.h"
#include "lumaret-mcp/rpc.h"

namespace lumaret::mcp {
namespace {

constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";

spdlog::logger& logger() { return log::get("lumaret_mcp::session"); }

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

Json tool_result(std::string text, bool is_error) {
  return Json::object({
      {"content", Json::array({Json::object({{"text", std::move(text)}, {"type", "text"}})})},
      {"isError", is_error},
  });
}

}  // namespace

std::optional<Json> Session::handle(const Json& request) {
  const Json* id = member(request, "id");
  if (!id) return std::nullopt;
  const Json* method_value = member(request, "method");
  const std::string method = method_value && method_value->is_string() ? method_value->get<std::string>() : "";
  const Json* params_value = member(request, "params");
  const Json params = params_value ? *params_value : Json();

  if (method == "ping") return rpc::success(*id, Json::object());
  if (method == "initialize") return rpc::success(*id, initialize_result(params));
  if (method == "tools/list") return list_tools(*id);
  if (method == "tools/call") return call_tool(*id, params);
  return rpc::failure(*id, rpc::kMethodNotFound, "unknown method " + method);
}

Json Session::list_tools(const Json& id) {
  auto reply = ask(Json::object({{"list", true}}));
  if (!reply) return rpc::failure(id, rpc::kEditorFailed, reply.error().message());
  const Json* tools = member(*reply, "tools");
  return rpc::success(id, Json::object({{"tools", tools ? *tools : Json::array()}}));
}

Json Session::call_tool(const Json& id, const Json& params) {
  const Json* name = member(params, "name");
  const Json* arguments = member(params, "arguments");
  auto reply = ask(Json::object({
      {"args", arguments ? *arguments : Json::object()},
      {"tool", name && name->is_string() ? *name : Json("")},
  }));
  if (!reply) return rpc::success(id, tool_result(reply.error().message(), true));

  const Json* ok = member(*reply, "ok");
  if (ok && ok->is_boolean() && ok->get<bool>()) {
    const Json* result = member(*reply, "result");
    return rpc::success(id, tool_result(result ? compact(*result) : "", false));
  }
  const Json* error = member(*reply, "error");
  return rpc::success(id, tool_result(error && error->is_string() ? error->get<std::string>() : "refused", true));
}

Status Session::connect() {
  auto connection = Connection::open(options_);
  if (!connection) return fail(std::move(connection.error()));
  connection_ = std::move(*connection);
  return {};
}

Result<Json> Session::ask(const Json& message) {
  const std::string line = compact(message) + "\n";
  const Json* tool = member(message, "tool");
  const std::string what = tool && tool->is_string() ? "the tool " + tool->get<std::string>() : "the tool list";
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
    } else if (!is_valid_utf8(*reply)) {
      last = Error("the editor's reply is not UTF-8");
    } else if (auto value = parse_json(*reply)) {
      logger().info("{}: answered in {} ms", what, took);
      return std::move(*value);
    } else {
      last = Error("the editor's reply is not JSON");
    }
    logger().warn("{}: failed after {} ms (attempt {} of 2): {}", what, took, attempt,
                  fmt::join(last.chain().rbegin(), last.chain().rend(), ": "));
    connection_.reset();
    if (hung_up(options_.host_input)) break;
  }
  return fail(std::move(last).context(std::string(kEditorNotAnswering)));
}

}  // namespace lumaret::mcp
