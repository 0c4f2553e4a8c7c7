#include "lumaret-ai/zip_library.h"

#include "lumaret-core/platform/system.h"
#include "lumaret-core/shared_library.h"

namespace lumaret::ai {
namespace {

Result<Zip> load() {
  auto library = core::SharedLibrary::open(core::platform::zip_library());
  if (!library) return std::unexpected(std::move(library.error()));
  Zip zip{};
#define LUMARET_ZIP_BIND(name) library->bind(zip.name, #name);
  LUMARET_ZIP_FUNCTIONS(LUMARET_ZIP_BIND)
#undef LUMARET_ZIP_BIND
  if (auto bound = library->check(); !bound) return std::unexpected(std::move(bound.error()));
  return zip;
}

}  // namespace

Result<const Zip*> libzip() {
  static const Result<Zip> loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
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
