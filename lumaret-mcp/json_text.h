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
inline constexpr int kMaxJsonDepth = 512;

// Whether `text` is well-formed UTF-8, as lumaret::is_valid_utf8 says,
// with pure ASCII (almost every line) told apart in a quick first pass.
bool is_utf8(std::string_view text);

// Parses `text` as one whole JSON value; white space around it is allowed,
// anything else (a NUL byte, a byte-order mark included) is not. Nothing when
// the text is not valid JSON or nests deeper than `kMaxJsonDepth`.
std::optional<Json> parse_json(std::string_view text);

// The compact text of `value`: no white space, non-ASCII kept as UTF-8.
std::string compact(const Json& value);

// Appends the compact text of `value` to `out`, which keeps its capacity
// from line to line.
void append_compact(std::string& out, const Json& value);

// Appends a JSON string whose characters are the compact text of `value`:
// the same text as `append_compact(out, Json(compact(value)))`, written in
// one pass.
void append_compact_quoted(std::string& out, const Json& value);

// The same for a value's compact text itself, as `compact` writes it.
void append_quoted(std::string& out, std::string_view compact_text);

}  // namespace lumaret::mcp
