#include "lumaret-core/utf8.h"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace lumaret {
namespace {

struct Step {
  char32_t c;          // the code point; meaningless when `valid` is false
  std::size_t length;  // bytes taken: the sequence, or its maximal ill-formed subpart
  bool valid;
};

// Decodes at `at` (< size). ICU's macros take 32-bit offsets, so it looks
// at a window of at most one sequence.
Step step_at(std::string_view s, std::size_t at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data()) + at;
  if (bytes[0] < 0x80) return {bytes[0], 1, true};
  const auto window = static_cast<std::int32_t>(std::min<std::size_t>(s.size() - at, 4));
  std::int32_t offset = 0;
  UChar32 c;
  U8_NEXT(bytes, offset, window, c);
  return {static_cast<char32_t>(c), static_cast<std::size_t>(offset), c >= 0};
}

// The start of the code point that ends at `end` in well-formed text.
std::size_t previous(std::string_view text, std::size_t end) {
  std::size_t at = end - 1;
  while (at > 0 && (static_cast<std::uint8_t>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Step step = step_at(bytes, at);
    if (!step.valid) break;
    at += step.length;
  }
  return at;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Step step = step_at(bytes, at);
    if (step.valid) text.append(bytes.substr(at, step.length));
    else text.append("\xEF\xBF\xBD");
    at += step.length;
  }
  return text;
}

bool is_white_space(char32_t c) {
  // ASCII's white space is fixed: tab to carriage return, and space.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Step step = step_at(text, begin);
    if (!step.valid || !is_white_space(step.c)) break;
    begin += step.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous(text, end);
    const Step step = step_at(text, start);
    if (!step.valid || !is_white_space(step.c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  std::size_t start = std::string_view::npos;
  while (at < text.size()) {
    const Step step = step_at(text, at);
    if (step.valid && is_white_space(step.c)) {
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at += step.length;
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace lumaret
