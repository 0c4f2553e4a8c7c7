#include "lumaret-mcp/server.h"

#include <cerrno>
#include <string>

#include <unistd.h>

#include "lumaret-mcp/line_reader.h"
#include "lumaret-mcp/rpc.h"

namespace lumaret::mcp {
namespace {

constexpr std::size_t input_buffer_size = 64 * 1024;

// One write per response, so each reaches the host whole and at once. A host
// that stopped reading only loses its responses.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace

void serve(int in, int out, Session& session, const ServeOptions& options) {
  LineReader reader(in, input_buffer_size, options.max_line);
  std::string line;
  for (;;) {
    const auto outcome = reader.read_line(line);
    if (outcome == LineReader::Outcome::too_long) {
      write_all(out, rpc::parse_error_line);
      if (reader.skip_line() != LineReader::Outcome::line) return;
      continue;
    }
    if (outcome != LineReader::Outcome::line || !is_utf8(line)) return;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (is_blank(line)) continue;

    const auto request = parse_json(line);
    if (!request) {
      write_all(out, rpc::parse_error_line);
      continue;
    }
    if (const auto response = session.handle(*request)) write_all(out, compact(*response) + "\n");
  }
}

}  // namespace lumaret::mcp
