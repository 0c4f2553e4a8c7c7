// The assistant's session: answers the protocol methods a host sends and asks
// the editor for its tool catalogue and for every tool call. The bridge knows
// no tools of its own; names, arguments and results pass through unchanged.
#pragma once

#include <memory>
#include <optional>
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

  // The same for a request line (valid UTF-8) that is a tool call whose id,
  // name and arguments are already compact text, without parsing it into
  // values: false, with nothing done, for any other line, which `handle`
  // then answers once parsed.
  bool handle_compact(std::string_view line, std::string& response);

  // Sends `message` to the editor and returns its reply. A failed exchange
  // drops the connection and is tried once more on a new one; after two, the
  // failure is `kEditorNotAnswering` over the last one's reason. A failed
  // connect is returned at once. The outermost message is what the host sees.
  Result<Json> ask(const Json& message);

 private:
  void list_tools(std::string& response);
  void call_tool(const Json& params, std::string& response);
  // Sends the tool call in `line_` and writes its response for the request
  // whose id has the compact text `id`.
  void forward_call(std::string_view id, std::string_view tool, std::string& response);
  // Writes the response to a tool call from the editor's reply; false when
  // the reply is not JSON.
  bool answer_call(std::string_view reply, std::string_view id, std::string& response);
  // `ask` for a line already written, handing the reply's text (valid UTF-8)
  // to `take`, which says whether it was JSON. `tool` names the tool in the
  // log (none: the tool list).
  template <typename Take>
  Status exchange(std::string_view line, std::optional<std::string_view> tool, Take&& take);
  Status connect();

  EditorOptions options_;
  std::unique_ptr<Connection> connection_;
  // The request line to the editor and the compact text of the id being
  // answered, kept between requests with their capacity.
  std::string line_, id_;
};

}  // namespace lumaret::mcp
