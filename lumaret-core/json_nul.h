// JSON readers (nlohmann's among them) take a NUL byte for the end of the
// text, so a value followed by one and by anything at all reads as valid. No
// JSON text holds a NUL byte: a reader's caller refuses it with this check.
#pragma once

#include <string_view>

#include "lumaret-core/result.h"

namespace lumaret {

// Fails with "a NUL byte after the JSON value at offset {}" (the first one).
Status no_nul_in_json(std::string_view text);

}  // namespace lumaret
