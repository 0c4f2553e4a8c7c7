// Members read straight from text, against the full parser: whatever the
// scan takes, the parser takes too, with the same members, and a value the
// scan calls compact is exactly what the serializer writes for it.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lumaret-mcp/json_members.h"
#include "lumaret-mcp/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumaret::mcp;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Both wires check this before any scan.
  if (!is_utf8(text)) return 0;
  static constexpr std::array<std::string_view, 4> kNames = {"id", "method", "params", "ok"};
  std::array<MemberText, 4> found;
  if (!find_members(text, kNames, found)) return 0;
  const auto value = parse_json(text);
  if (!value || !value->is_object()) std::abort();
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const auto member = value->find(kNames[i]);
    if (found[i].text.empty() != (member == value->end())) std::abort();
    if (found[i].text.empty()) continue;
    const auto alone = parse_json(found[i].text);
    if (!alone || *alone != *member) std::abort();
    if (found[i].compact && found[i].text != compact(*member)) std::abort();
  }
  return 0;
}
