// libzip, opened at the first archive read rather than at start (see
// lumaret-core/shared_library.h): only model packages and installs need it.
#pragma once

#include <string>

#include <zip.h>

#include "lumaret-core/result.h"

namespace lumaret::ai {

#define LUMARET_ZIP_FUNCTIONS(X)                                                                              \
  X(zip_open) X(zip_fdopen) X(zip_discard) X(zip_get_num_entries) X(zip_get_name) X(zip_stat_index)          \
      X(zip_fopen_index) X(zip_fread) X(zip_fclose) X(zip_file_get_external_attributes) X(zip_get_error)    \
          X(zip_strerror) X(zip_file_strerror) X(zip_error_init_with_code) X(zip_error_strerror)             \
              X(zip_error_fini)

// Each slot is named after the function it holds.
struct Zip {
#define LUMARET_ZIP_SLOT(name) decltype(&::name) name;
  LUMARET_ZIP_FUNCTIONS(LUMARET_ZIP_SLOT)
#undef LUMARET_ZIP_SLOT
};

// The functions, or "loading {library}: {the loader's reason}".
Result<const Zip*> libzip();

// The uncompressed size entry `index` declares; 0 when it declares none.
zip_uint64_t declared_size(const Zip& zip, zip_t* archive, zip_uint64_t index);

// libzip's text for the code an open failed with.
std::string open_error(const Zip& zip, int code);

}  // namespace lumaret::ai
