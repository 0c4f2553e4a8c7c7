#include "lumaret-mcp/server.h"

#include <string>

#include "lumaret-core/fd.h"
#include "lumaret-core/line_reader.h"
#include "lumaret-core/utf8.h"
#include "lumaret-mcp/rpc.h"

namespace lumaret::mcp {
namespace {

constexpr std::size_t kInputBufferSize = 64 * 1024;

// One write per response, so each reaches the host whole and at once. A host
// that stopped reading only loses its responses.
void respond(int fd, std::string_view bytes) { (void)write_all(fd, bytes); }

}  // namespace

void serve(int in, int out, Session& session, const ServeOptions& options) {
  LineReader reader(in, kInputBufferSize, options.max_line);
  // Both keep their capacity from one message to the next.
  std::string line, response;
  for (;;) {
    // Input that cannot be read counts as its end.
    const auto outcome = reader.read_line(line);
    if (outcome && *outcome == LineReader::Outcome::TooLong) {
      respond(out, rpc::kParseErrorLine);
      const auto skipped = reader.skip_line();
      if (!skipped || *skipped != LineReader::Outcome::Line) return;
      continue;
    }
    if (!outcome || *outcome != LineReader::Outcome::Line || !is_utf8(line)) return;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (is_blank(line)) continue;
    // Most tool calls are answered without building the request's values.
    if (session.handle_compact(line, response)) {
      respond(out, response);
      continue;
    }

    const auto request = parse_json(line);
    if (!request) {
      respond(out, rpc::kParseErrorLine);
      continue;
    }
    if (session.handle(*request, response)) respond(out, response);
  }
}

}  // namespace lumaret::mcp
