// UTF-8 checks for text that arrives as bytes (request lines, file paths).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumaret::core {

// The length of the longest prefix of `bytes` that is well-formed UTF-8.
std::size_t valid_utf8_prefix(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

// `bytes` with every ill-formed sequence (each maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace lumaret::core
