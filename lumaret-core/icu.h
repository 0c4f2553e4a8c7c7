// ICU's Unicode properties and case mapping, from the library opened at
// first use (see shared_library.h). ASCII never needs it, so requests and
// JSON lines in plain ASCII leave it unloaded.
#pragma once

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include "lumaret-core/result.h"

namespace lumaret::core {

// The names are ICU's public ones; its headers add the version suffix the
// library exports them under.
#define LUMARET_ICU_FUNCTIONS(X)                                                                               \
  X(u_isUWhiteSpace) X(u_hasBinaryProperty) X(u_charType) X(ucasemap_open) X(ucasemap_close)                  \
      X(ucasemap_utf8ToLower)

// Each slot is named after the function it holds.
struct Icu {
#define LUMARET_ICU_SLOT(name) decltype(&::name) name;
  LUMARET_ICU_FUNCTIONS(LUMARET_ICU_SLOT)
#undef LUMARET_ICU_SLOT
};

// The functions, or "loading {library}: {the loader's reason}".
Result<const Icu*> load_icu();

// The functions, for code that cannot report a failure. If the library
// cannot be loaded, the program ends with the loader's reason, as it would
// have at start had it been linked.
const Icu& icu();

}  // namespace lumaret::core
