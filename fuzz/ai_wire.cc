// The AI helper's wire reader on arbitrary input: request lines, and after
// each line a payload of the size it claims (read when small, drained when
// not), as the request loop does.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/support.h"
#include "lumaret-ai/requests/commands.h"
#include "lumaret-ai/request.h"
#include "lumaret-ai/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumaret::ai;
  static lumaret::fuzz::MemoryFile input;
  input.set(data, size);
  Reader reader(input.fd());
  std::string line;
  std::vector<std::uint8_t> payload;
  for (;;) {
    auto read = reader.read_line(line);
    if (!read || *read == Reader::Line::End) break;
    if (*read == Reader::Line::TooLong) continue;
    const unsigned __int128 claimed = payload_size(parse_request(line, commands()));
    if (claimed == 0) continue;
    if (claimed <= (1u << 16)) {
      payload.resize(static_cast<std::size_t>(claimed));
      if (!reader.read_exact(payload)) break;
    } else if (!reader.discard(claimed)) {
      break;
    }
  }
  return 0;
}
