// The RAW helper's request loop: one reply per request line with a TAB, in
// order, each flushed whole before the next line is read.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "lumaret-core/apple_raw.h"
#include "lumaret-core/result.h"
#include "lumaret-raw-helper/output.h"

namespace lumaret::raw {

// The two operations the loop calls; `system_decoder` gives the platform's.
struct Decoder {
  std::function<core::Result<core::apple_raw::Region>(std::string_view path, std::uint32_t max_long_side,
                                                       bool untouched,
                                                       const std::optional<core::apple_raw::RegionRequest>& region)>
      decode;
  std::function<core::Result<core::apple_raw::Neutral>(std::string_view path)> neutral;
};
Decoder system_decoder();

// Serves until the end of input (success). Fails, ending the program, when
// input cannot be read or is not UTF-8, or output cannot be written.
Status serve(LineReader& in, Output& out, const Decoder& decoder);

}  // namespace lumaret::raw
