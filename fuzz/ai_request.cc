// The AI helper's request line parser: any line parses to a record whose
// claimed payload is computed without overflow.
#include <cstdint>
#include <cstdlib>

#include "fuzz/support.h"
#include "lumaret-ai/request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumaret::ai;
  const auto text = lumaret::fuzz::text_of(data, size);
  const Request request = parse_request(text);
  const unsigned __int128 payload = payload_size(request);
  if (request.command == Command::unknown && payload != 0) std::abort();
  (void)trim(text);
  (void)parse_unsigned(text, UINT64_MAX);
  return 0;
}
