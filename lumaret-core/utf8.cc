#include "lumaret-core/utf8.h"

#include <cstdint>

namespace lumaret::core {
namespace {

// Well-formed sequence length at `at`, or the length of the maximal ill-formed
// subpart negated (at least 1), following the Unicode table of well-formed bytes.
int sequence_at(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(at);
  if (b0 < 0x80) return 1;
  int length;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (at + i >= s.size()) return -i;
    const std::uint8_t b = byte(at + i);
    if (b < lo || b > hi) return -i;
    lo = 0x80;
    hi = 0xBF;
  }
  return length;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const int n = sequence_at(bytes, at);
    if (n < 0) break;
    at += static_cast<std::size_t>(n);
  }
  return at;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const int n = sequence_at(bytes, at);
    if (n > 0) {
      text.append(bytes.substr(at, static_cast<std::size_t>(n)));
      at += static_cast<std::size_t>(n);
    } else {
      text.append("\xEF\xBF\xBD");
      at += static_cast<std::size_t>(-n);
    }
  }
  return text;
}

}  // namespace lumaret::core
