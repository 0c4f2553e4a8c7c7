// The assistant's session: answers the protocol methods a host sends and asks
// the editor for its tool catalogue and for every tool call. The bridge knows
// no tools of its own; names, arguments and results pass through unchanged.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lumaret-core/result.h"
#include "lumaret-mcp/editor.h"
#include "lumaret-mcp/json_text.h"

namespace lumaret::mcp {

// Given when two exchanges in a row failed on an open connection.
inline constexpr std::string_view kEditorNotAnswering = "Corvane Studio is not answering";

class Session {
 public:
  explicit Session(EditorOptions options) : options_(std::move(options)) {}

  // Answers one parsed request: false for a notification (no "id") or a
  // value that is not an object, else true with the whole response line in
  // `response` (line feed included), "result" or "error" beside "id" and
  // "jsonrpc". Only "tools/list" and "tools/call" reach the editor,
  // connecting on first use.
  bool handle(const Json& request, std::string& response);

  // Sends `message` to the editor and returns its reply. A failed exchange
  // drops the connection and is tried once more on a new one; after two, the
  // failure is `kEditorNotAnswering` over the last one's reason. A failed
  // connect is returned at once. The outermost message is what the host sees.
  Result<Json> ask(const Json& message);

 private:
  void list_tools(const Json& id, std::string& response);
  void call_tool(const Json& id, const Json& params, std::string& response);
  // `ask` for a line already written; `tool` is the tool's name in the log
  // (none: the tool list).
  Result<Json> exchange(std::string_view line, const Json* tool);
  Status connect();

  EditorOptions options_;
  std::unique_ptr<Connection> connection_;
  // The request line to the editor, kept between requests with its capacity.
  std::string line_;
};

}  // namespace lumaret::mcp
