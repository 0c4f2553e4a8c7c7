#include "lumaret-ai/packages/zip_library.h"

#include <algorithm>

namespace lumaret::ai {

zip_uint64_t declared_size(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  return zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
}

zip_uint64_t declared_total(zip_t* archive, zip_uint64_t bound) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  zip_uint64_t total = 0;
  for (zip_int64_t i = 0; i < count && total <= bound; ++i)
    total += std::min(declared_size(archive, static_cast<zip_uint64_t>(i)), bound + 1 - total);
  return total;
}

std::string open_error(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace lumaret::ai
