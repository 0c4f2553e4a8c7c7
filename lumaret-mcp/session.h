// The assistant's session: answers the protocol methods a host sends and asks
// the editor for its tool catalogue and for every tool call. The bridge knows
// no tools of its own; names, arguments and results pass through unchanged.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "lumaret-mcp/editor.h"
#include "lumaret-mcp/json_text.h"

namespace lumaret::mcp {

// Given when two exchanges in a row failed on an open connection.
inline constexpr std::string_view editor_not_answering = "Corvane Studio is not answering";

class Session {
 public:
  explicit Session(EditorOptions options) : options_(std::move(options)) {}

  // Answers one parsed request: nothing for a notification (no "id") or a
  // value that is not an object, else the whole response object, "result" or
  // "error" beside "id" and "jsonrpc". Only "tools/list" and "tools/call"
  // reach the editor, connecting on first use.
  std::optional<Json> handle(const Json& request);

  // Sends `message` to the editor and returns its reply, or the failure text.
  // A failed exchange drops the connection and is tried once more on a new
  // one; a failed connect is returned at once.
  std::expected<Json, std::string> ask(const Json& message);

 private:
  Json list_tools(const Json& id);
  Json call_tool(const Json& id, const Json& params);
  // Opens the editor connection; the failure text when that fails.
  std::optional<std::string> connect();

  EditorOptions options_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace lumaret::mcp
