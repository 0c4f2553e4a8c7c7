// The stdio loop: one JSON-RPC message per input line, one response line per
// answered request, strictly in order.
#pragma once

#include <cstddef>

#include "lumaret-mcp/session.h"

namespace lumaret::mcp {

struct ServeOptions {
  // The longest request line accepted (line feed excluded). A longer line is
  // answered as a parse error and skipped unread, so a host cannot make the
  // bridge hold an unbounded line.
  std::size_t max_line = std::size_t{16} << 20;
};

// Reads requests from `in` until it ends, fails or carries invalid UTF-8, and
// writes responses to `out`. Blank lines, notifications and values that are
// not objects get no response; a line that is not JSON gets the parse-error
// response. Failures to write are ignored (SIGPIPE must be ignored).
void serve(int in, int out, Session& session, const ServeOptions& options = {});

}  // namespace lumaret::mcp
