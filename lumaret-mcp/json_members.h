// Members of a JSON object read straight from its text, without building any
// value: the quick way through lines that are already compact. The scan takes
// a safe subset of JSON and says "not sure" for everything else (floats,
// \u and \/ escapes, -0, long integers, deep nesting, anything invalid); the
// caller then parses the line whole, which has the last word on what is JSON.
#pragma once

#include <span>
#include <string_view>

namespace lumaret::mcp {

// A member's value as it stands in the text.
struct MemberText {
  std::string_view text;  // empty: the object has no such member
  bool compact = false;   // the text is exactly what `compact` writes for the value
};

// Finds the members named in `names` in the one object that `text` (valid
// UTF-8) holds, white space around it allowed; `found[i]` gets the member
// `names[i]`. False, with `found` meaningless, when the text is not surely
// such an object in the subset, or when a wanted name occurs twice (the last
// would count). A name is matched on the key's text, so keys that escape
// characters never match.
bool find_members(std::string_view text, std::span<const std::string_view> names, std::span<MemberText> found);

}  // namespace lumaret::mcp
