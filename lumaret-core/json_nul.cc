#include "lumaret-core/json_nul.h"

namespace lumaret {

Status no_nul_in_json(std::string_view text) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    return fail("a NUL byte after the JSON value at offset {}", nul);
  return {};
}

}  // namespace lumaret
