// JSON lines that never fail to be written. JSON text is UTF-8, but a file
// name is bytes: a name that is UTF-8 stays a plain string, as it always was,
// and any other name becomes {"bytes": BASE64} (standard alphabet, padded),
// the form ripgrep's JSON output uses, so every name reads back exactly.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumaret::client {

// Keys in the order they were set, so every line reads "file" first.
using Json = nlohmann::ordered_json;

// A file name as it goes into a line: the string itself, or {"bytes": BASE64}.
Json name_json(std::string_view name);

// A message for people (an error's text, which may quote a name): invalid
// UTF-8 shows as U+FFFD there; the line's "file" keeps the name exact.
Json message_json(std::string_view text);

// The compact text of `value`. Strings that name_json and message_json made
// are UTF-8 already; any other invalid byte is written as U+FFFD instead of
// failing.
std::string json_text(const Json& value);

// Fixed decimals keep lines short and free of float noise: `value` rounded
// to `places` decimals.
double decimals(double value, int places);

// `bytes` in base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace lumaret::client
