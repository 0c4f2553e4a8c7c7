#include "lumaret-mcp/json_text.h"

namespace lumaret::mcp {

std::optional<Json> parse_json(std::string_view text) {
  // nlohmann takes a NUL byte for the end of the text and skips a leading
  // byte-order mark; neither belongs to JSON text, so either makes it no JSON.
  if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  bool too_deep = false;
  // `depth` counts the containers around the event. Returning false drops
  // the deep value without storing it; the flag then refuses the whole text.
  const Json::parser_callback_t guard = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (!opens || depth < kMaxJsonDepth) return true;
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

}  // namespace lumaret::mcp
