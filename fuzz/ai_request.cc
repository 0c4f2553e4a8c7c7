// The AI helper's request line parser over its command table: any line the
// wire lets through (valid UTF-8) parses to a record whose claimed payload
// is computed without overflow.
#include <cstdint>
#include <cstdlib>

#include "fuzz/support.h"
#include "lumaret-ai/requests/commands.h"
#include "lumaret-ai/request.h"
#include "lumaret-core/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumaret::ai;
  const auto text = lumaret::fuzz::text_of(data, size);
  // The wire refuses anything else before a line is parsed.
  if (!lumaret::is_valid_utf8(text)) return 0;
  const Request request = parse_request(text, commands());
  const unsigned __int128 payload = payload_size(request);
  if (!request.command && payload != 0) std::abort();
  (void)lumaret::trim_white_space(text);
  return 0;
}
