/*
 * Fills a table of ICU functions from the shared library, expanding one macro list into a bind
 * call for each slot.
 */
#include "lumaret-core/icu.h"

#include <cstdio>
#include <cstdlib>

#include "lumaret-core/platform/system.h"
#include "lumaret-core/shared_library.h"

// Two levels are needed: # quotes its argument unexpanded, so the outer macro first lets ICU's
// headers add the version suffix.
#define LUMARET_ICU_NAME(x) #x
#define LUMARET_ICU_EXPANDED_NAME(x) LUMARET_ICU_NAME(x)

namespace lumaret::core {

Result<const Icu*> load_icu() {
  return SharedLibrary::load_once<Icu>(platform::icu_library(), [](auto& library, Icu& icu) {
#define LUMARET_ICU_BIND(name) library.bind(icu.name, LUMARET_ICU_EXPANDED_NAME(name));
    LUMARET_ICU_FUNCTIONS(LUMARET_ICU_BIND)
#undef LUMARET_ICU_BIND
  });
}

const Icu& icu() {
  auto loaded = load_icu();
  if (!loaded) {
    // Whatever the log level: this is the program's last word.
    std::fprintf(stderr, "cannot go on: %s\n", loaded.error().message().c_str());
    std::abort();
  }
  return **loaded;
}

}  // namespace lumaret::core
