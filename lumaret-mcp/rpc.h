// The JSON-RPC 2.0 envelope of every response the bridge writes, written as
// the response line itself: compact, members in byte order, a line feed last.
#pragma once

#include <string>
#include <string_view>

#include "lumaret-mcp/json_text.h"

namespace lumaret::mcp::rpc {

inline constexpr int kParseError = -32700;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kEditorFailed = -32000;

// The response to a line that is not JSON: its id cannot be known.
inline constexpr std::string_view kParseErrorLine =
    R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"
    "\n";

// Responses take the request's id as its compact text.

// Puts the start of the success response into `out`; the result's text
// follows, then `kSuccessEnd`.
inline void begin_success(std::string& out, std::string_view id) {
  out.assign(R"({"id":)");
  out += id;
  out += R"(,"jsonrpc":"2.0","result":)";
}
inline constexpr std::string_view kSuccessEnd = "}\n";

inline void success(std::string& out, std::string_view id, const Json& result) {
  begin_success(out, id);
  append_compact(out, result);
  out += kSuccessEnd;
}

inline void failure(std::string& out, std::string_view id, int code, std::string_view message) {
  out.assign(R"({"error":{"code":)");
  out += std::to_string(code);
  out += R"(,"message":)";
  append_compact(out, Json(message));
  out += R"(},"id":)";
  out += id;
  out += R"(,"jsonrpc":"2.0"})"
         "\n";
}

}  // namespace lumaret::mcp::rpc
