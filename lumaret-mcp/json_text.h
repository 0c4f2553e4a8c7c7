// JSON text as both wires of the bridge carry it: one value per line,
// compact, members in ascending byte order of their names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumaret::mcp {

// nlohmann's object keeps its members in a std::map, which orders names
// bytewise: exactly the order both wires require.
using Json = nlohmann::json;

// Arrays and objects may nest this deep and no deeper. Copying and writing a value
// recurse once per level, so a hostile line of brackets must not reach them;
// real requests and tool schemas stay far below this.
inline constexpr int max_json_depth = 512;

// Parses `text` as one whole JSON value; white space around it is allowed,
// anything else after it is not. Nothing when the text is not valid JSON or
// nests deeper than `max_json_depth`.
std::optional<Json> parse_json(std::string_view text);

// The compact text of `value`: no white space, non-ASCII kept as UTF-8.
std::string compact(const Json& value);

// Whether `text` is well-formed UTF-8 (no surrogates, overlongs or code
// points past U+10FFFF).
bool is_utf8(std::string_view text);

// Whether well-formed UTF-8 `text` is empty or holds only characters with
// the Unicode White_Space property.
bool is_blank(std::string_view text);

}  // namespace lumaret::mcp
