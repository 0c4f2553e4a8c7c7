#include "lumaret-ai/packages/zip_library.h"

#include "lumaret-core/platform/system.h"
#include "lumaret-core/shared_library.h"

namespace lumaret::ai {

Result<const Zip*> libzip() {
  return core::SharedLibrary::load_once<Zip>(core::platform::zip_library(), [](auto& library, Zip& zip) {
#define LUMARET_ZIP_BIND(name) library.bind(zip.name, #name);
    LUMARET_ZIP_FUNCTIONS(LUMARET_ZIP_BIND)
#undef LUMARET_ZIP_BIND
  });
}

zip_uint64_t declared_size(const Zip& zip, zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  return zip.zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
}

std::string open_error(const Zip& zip, int code) {
  zip_error_t error;
  zip.zip_error_init_with_code(&error, code);
  std::string text = zip.zip_error_strerror(&error);
  zip.zip_error_fini(&error);
  return text;
}

}  // namespace lumaret::ai
