#include "lumaret-mcp/json_text.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace lumaret::mcp {

std::optional<Json> parse_json(std::string_view text) {
  bool too_deep = false;
  // `depth` counts the containers around the event. Returning false drops
  // the deep value without storing it; the flag then refuses the whole text.
  const Json::parser_callback_t guard = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (!opens || depth < max_json_depth) return true;
    too_deep = true;
    return false;
  };
  Json value = Json::parse(text.begin(), text.end(), guard, /*allow_exceptions=*/false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

std::string compact(const Json& value) {
  // Parsed strings are valid UTF-8; replacing keeps dump from ever throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Walks `text` one code point at a time; `visit` returns false to stop.
// Returns false on the first ill-formed sequence.
template <class Visit>
bool each_code_point(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  while (i < length) {
    if (bytes[i] < 0x80) {
      if (!visit(static_cast<UChar32>(bytes[i++]))) return true;
      continue;
    }
    // ICU's macros take 32-bit offsets: step through in windows.
    const auto window = static_cast<std::int32_t>(std::min<std::int64_t>(length - i, 4));
    std::int32_t offset = 0;
    UChar32 c;
    U8_NEXT(bytes + i, offset, window, c);
    if (c < 0) return false;
    i += offset;
    if (!visit(c)) return true;
  }
  return true;
}

}  // namespace

bool is_utf8(std::string_view text) {
  return each_code_point(text, [](UChar32) { return true; });
}

bool is_blank(std::string_view text) {
  bool blank = true;
  each_code_point(text, [&blank](UChar32 c) {
    blank = u_isUWhiteSpace(c);
    return blank;
  });
  return blank;
}

}  // namespace lumaret::mcp
