#include "lumaret-mcp/json_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lumaret-core/utf8.h"

namespace lumaret::mcp {
namespace {

// Appends compact text as the characters of a JSON string. Compact text has
// no control characters (the serializer escapes them), so only quotes and
// backslashes need a backslash before them.
void append_escaped(std::string& out, std::string_view text) {
  std::size_t done = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '"' && text[at] != '\\') continue;
    out.append(text.substr(done, at - done)).append(1, '\\');
    done = at;
  }
  out.append(text.substr(done));
}

// Appends the compact text of `value`, either as it is or as the characters
// of a JSON string holding it.
void append(std::string& out, const Json& value, bool quoted) {
  // Parsed strings are valid UTF-8; replacing keeps dump from ever throwing.
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (quoted) append_escaped(out, text);
  else out += text;
}

// Whether `text` cannot nest deeper than `kMaxJsonDepth`: it has no more
// brackets that open than that, wherever they stand.
bool shallow(std::string_view text) {
  std::size_t opening = 0;
  for (const char c : text) opening += static_cast<std::size_t>(c == '[' || c == '{');
  return opening <= static_cast<std::size_t>(kMaxJsonDepth);
}

bool is_ascii(std::string_view text) {
  std::uint64_t bits = 0;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    bits |= word;
  }
  for (; at < text.size(); ++at) bits |= static_cast<unsigned char>(text[at]);
  return (bits & 0x8080808080808080u) == 0;
}

}  // namespace

bool is_utf8(std::string_view text) { return is_ascii(text) || is_valid_utf8(text); }

std::optional<Json> parse_json(std::string_view text) {
  // nlohmann takes a NUL byte for the end of the text and skips a leading
  // byte-order mark; neither belongs to JSON text, so either makes it no JSON.
  if (std::memchr(text.data(), '\0', text.size()) || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (shallow(text)) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  }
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

void append_compact(std::string& out, const Json& value) { append(out, value, false); }

void append_compact_quoted(std::string& out, const Json& value) {
  out += '"';
  append(out, value, true);
  out += '"';
}

void append_quoted(std::string& out, std::string_view compact_text) {
  out += '"';
  append_escaped(out, compact_text);
  out += '"';
}

std::string compact(const Json& value) {
  std::string text;
  append_compact(text, value);
  return text;
}

}  // namespace lumaret::mcp
