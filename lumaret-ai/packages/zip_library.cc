#include "lumaret-ai/packages/zip_library.h"

namespace lumaret::ai {

zip_uint64_t declared_size(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  return zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
}

std::string open_error(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace lumaret::ai
