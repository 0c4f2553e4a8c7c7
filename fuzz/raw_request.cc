// The RAW helper's request line parser: the path is everything after the
// first TAB, byte for byte.
#include <cstdint>
#include <cstdlib>

#include "fuzz/support.h"
#include "lumaret-raw-helper/request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto line = lumaret::fuzz::text_of(data, size);
  const auto request = lumaret::raw::parse_request(line);
  const auto tab = line.find('\t');
  if (request.has_value() != (tab != line.npos)) std::abort();
  if (request && request->path != line.substr(tab + 1)) std::abort();
  (void)lumaret::raw::decimal_tokens(line);
  (void)lumaret::raw::parse_long_side(line);
  return 0;
}
