#include "lumaret-mcp/session.h"

#include <array>
#include <chrono>

#include <fmt/ranges.h>

#include "lumaret-core/log.h"
#include "lumaret-mcp/json_members.h"
#include "lumaret-mcp/rpc.h"

namespace lumaret::mcp {
namespace {

// The protocol versions whose methods and results are the ones answered
// here, the newest last. A host asking for another gets the newest, as the
// protocol asks, and decides whether it can go on with it.
constexpr std::array<std::string_view, 3> kProtocolVersions = {"2024-11-05", "2025-03-26", "2025-06-18"};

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

// The version asked for when it is one of ours, else our newest.
std::string_view protocol_version(const Json& params) {
  const Json* asked = member(params, "protocolVersion");
  if (asked && asked->is_string()) {
    for (const std::string_view version : kProtocolVersions)
      if (version == asked->get_ref<const std::string&>()) return version;
  }
  return kProtocolVersions.back();
}

Json initialize_result(const Json& params) {
  return Json::object({
      {"capabilities", Json::object({{"tools", Json::object()}})},
      {"instructions", kInstructions},
      {"protocolVersion", protocol_version(params)},
      {"serverInfo", Json::object({{"name", "lumaret"}, {"version", "0.18.0"}})},
  });
}

// A tool call's response: the text whose JSON string `write_text` appends,
// as the only content.
template <typename WriteText>
void tool_response(std::string& out, std::string_view id, WriteText write_text, bool is_error) {
  rpc::begin_success(out, id);
  out += R"({"content":[{"text":)";
  write_text(out);
  out += is_error ? R"(,"type":"text"}],"isError":true})" : R"(,"type":"text"}],"isError":false})";
  out += rpc::kSuccessEnd;
}

// What an exchange was for, in the log.
std::string subject(std::optional<std::string_view> tool) {
  return tool ? "the tool " + std::string(*tool) : "the tool list";
}

// The editor's request for a tool call, from the compact texts of the
// tool's name and its arguments (empty: none).
void editor_request(std::string& line, std::string_view name, std::string_view arguments) {
  line.assign(R"({"args":)");
  line += arguments.empty() ? "{}" : arguments;
  line += R"(,"tool":)";
  line += name;
  line += "}\n";
}

}  // namespace

template <typename Take>
Status Session::exchange(std::string_view line, std::optional<std::string_view> tool, Take&& take) {
  // Made only on a failure: an error holds its messages on the heap.
  std::optional<Error> last;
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
    } else if (take(*reply)) {
      if (logger().should_log(spdlog::level::info)) logger().info("{}: answered in {} ms", subject(tool), took);
      return {};
    } else {
      last = Error("the editor's reply is not JSON");
    }
    logger().warn("{}: failed after {} ms (attempt {} of 2): {}", subject(tool), took, attempt,
                  fmt::join(last->chain().rbegin(), last->chain().rend(), ": "));
    connection_.reset();
    if (hung_up(options_.host_input)) break;
  }
  return fail(std::move(*last).context(std::string(kEditorNotAnswering)));
}

bool Session::handle(const Json& request, std::string& response) {
  static const Json kNone;
  const Json* id = member(request, "id");
  if (!id) return false;
  id_.clear();
  append_compact(id_, *id);
  const Json* method_value = member(request, "method");
  const std::string_view method =
      method_value && method_value->is_string() ? std::string_view(method_value->get_ref<const std::string&>()) : "";
  const Json* params_value = member(request, "params");
  const Json& params = params_value ? *params_value : kNone;

  if (method == "ping") rpc::success(response, id_, Json::object());
  else if (method == "initialize") rpc::success(response, id_, initialize_result(params));
  else if (method == "tools/list") list_tools(response);
  else if (method == "tools/call") call_tool(params, response);
  else rpc::failure(response, id_, rpc::kMethodNotFound, "unknown method " + std::string(method));
  return true;
}

bool Session::handle_compact(std::string_view line, std::string& response) {
  static constexpr std::array<std::string_view, 3> kRequest = {"id", "method", "params"};
  static constexpr std::array<std::string_view, 2> kParams = {"arguments", "name"};
  std::array<MemberText, 3> request;
  if (!find_members(line, kRequest, request)) return false;
  const auto& [id, method, params] = request;
  if (id.text.empty() || !id.compact || method.text != R"("tools/call")") return false;
  std::array<MemberText, 2> call;
  if (!params.text.empty() && !find_members(params.text, kParams, call)) return false;
  const auto& [arguments, name] = call;
  // The name goes into the log as it is, so it must have no escapes.
  const std::string_view tool = name.text.empty() ? R"("")" : name.text;
  if (!tool.starts_with('"') || tool.find('\\') != std::string_view::npos) return false;
  if (!arguments.text.empty() && !arguments.compact) return false;
  editor_request(line_, tool, arguments.text);
  forward_call(id.text, tool.substr(1, tool.size() - 2), response);
  return true;
}

void Session::list_tools(std::string& response) {
  auto reply = ask(Json::object({{"list", true}}));
  if (!reply) return rpc::failure(response, id_, rpc::kEditorFailed, reply.error().message());
  const Json* tools = member(*reply, "tools");
  rpc::begin_success(response, id_);
  response += R"({"tools":)";
  if (tools) append_compact(response, *tools);
  else response += "[]";
  response += "}";
  response += rpc::kSuccessEnd;
}

void Session::call_tool(const Json& params, std::string& response) {
  const Json* name = member(params, "name");
  const Json* arguments = member(params, "arguments");
  const bool named = name && name->is_string();
  std::string name_text = named ? compact(*name) : R"("")";
  std::string arguments_text = arguments ? compact(*arguments) : "";
  editor_request(line_, name_text, arguments_text);
  forward_call(id_, named ? std::string_view(name->get_ref<const std::string&>()) : "", response);
}

void Session::forward_call(std::string_view id, std::string_view tool, std::string& response) {
  const auto answered = exchange(line_, tool, [&](std::string_view reply) { return answer_call(reply, id, response); });
  if (!answered) {
    const auto& message = answered.error().message();
    tool_response(response, id, [&](std::string& out) { append_compact(out, Json(message)); }, true);
  }
}

bool Session::answer_call(std::string_view reply, std::string_view id, std::string& response) {
  static constexpr std::array<std::string_view, 2> kReply = {"ok", "result"};
  std::array<MemberText, 2> found;
  if (find_members(reply, kReply, found) && found[0].text == "true" &&
      (found[1].text.empty() || found[1].compact)) {
    tool_response(response, id, [&](std::string& out) { append_quoted(out, found[1].text); }, false);
    return true;
  }
  const auto value = parse_json(reply);
  if (!value) return false;
  const Json* ok = member(*value, "ok");
  if (ok && ok->is_boolean() && ok->get<bool>()) {
    const Json* result = member(*value, "result");
    tool_response(
        response, id,
        [result](std::string& out) {
          if (result) append_compact_quoted(out, *result);
          else out += R"("")";
        },
        false);
    return true;
  }
  const Json* error = member(*value, "error");
  tool_response(
      response, id,
      [error](std::string& out) {
        if (error && error->is_string()) append_compact(out, *error);
        else out += R"("refused")";
      },
      true);
  return true;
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
  const Json* tool = member(message, "tool");
  std::optional<std::string_view> name;
  if (tool && tool->is_string()) name = tool->get_ref<const std::string&>();
  std::optional<Json> value;
  const auto answered = exchange(line_, name, [&value](std::string_view reply) {
    value = parse_json(reply);
    return value.has_value();
  });
  if (!answered) return fail(std::move(answered.error()));
  return std::move(*value);
}

}  // namespace lumaret::mcp
