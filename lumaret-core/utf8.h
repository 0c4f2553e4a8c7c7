// UTF-8 and Unicode white space for text that arrives as bytes (request
// lines, file paths, environment variables, model files). Well-formed means
// what Unicode says: no overlong forms, surrogates or code points past
// U+10FFFF. White space is the Unicode White_Space property, from ICU.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumaret {

// The length of the longest prefix of `bytes` that is well-formed UTF-8.
std::size_t valid_utf8_prefix(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

// `bytes` with every ill-formed sequence (each maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Whether `c` has the White_Space property; false for values that are no
// code point (negative, surrogates count as not white).
bool is_white_space(char32_t c);

// Whether well-formed UTF-8 `text` is empty or holds only white space.
bool is_blank(std::string_view text);

// Well-formed UTF-8 `text` without the white space at either end.
std::string_view trim_white_space(std::string_view text);

// The pieces of well-formed UTF-8 `text` between runs of white space, in
// order; no piece is empty.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace lumaret
