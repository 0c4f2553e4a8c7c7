// One request line of the RAW helper: a specification field, a TAB, a path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumaret-core/apple_raw.h"

namespace lumaret::raw {

inline constexpr std::uint32_t kDefaultLongSide = 2560;
inline constexpr std::uint32_t kNoScaling = 4294967295u;

struct Request {
  enum class Kind { Kelvin, Untouched, Region, Sized };
  Kind kind = Kind::Sized;
  std::string path;                                         // everything after the first TAB
  std::uint32_t max_long_side = kDefaultLongSide;           // sized only
  std::optional<core::apple_raw::RegionRequest> region;     // region with exactly four numbers
};

// The request in `line` (its line feed and carriage return removed); nothing
// for a line without a TAB, which gets no reply.
std::optional<Request> parse_request(std::string_view line);

// An unsigned 32-bit decimal with an optional '+'; 2560 for anything else.
std::uint32_t parse_long_side(std::string_view field);

// The white-space separated tokens of `text` that read as decimal numbers, in order.
std::vector<double> decimal_tokens(std::string_view text);

// The shortest decimal that reads back as `value`, never with an exponent.
std::string shortest_decimal(float value);

}  // namespace lumaret::raw
