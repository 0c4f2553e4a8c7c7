// The JSON-RPC 2.0 envelope of every response the bridge writes.
#pragma once

#include <string>

#include "lumaret-mcp/json_text.h"

namespace lumaret::mcp::rpc {

inline constexpr int kParseError = -32700;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kEditorFailed = -32000;

// The response to a line that is not JSON: its id cannot be known.
inline constexpr std::string_view kParseErrorLine =
    R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"
    "\n";

inline Json success(const Json& id, Json result) {
  return Json::object({{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}});
}

inline Json failure(const Json& id, int code, std::string message) {
  return Json::object({{"error", Json::object({{"code", code}, {"message", std::move(message)}})},
                       {"id", id},
                       {"jsonrpc", "2.0"}});
}

}  // namespace lumaret::mcp::rpc
