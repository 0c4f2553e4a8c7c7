#include "lumaret-ai/packages/zip_library.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lumaret::ai {
namespace {

// The state of one archive's reads of the shared descriptor.
struct Positioned {
  int fd;
  zip_uint64_t size = 0;
  zip_uint64_t offset = 0;
  zip_error_t error;
};

zip_int64_t positioned_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& self = *static_cast<Positioned*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      self.offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const zip_uint64_t want = std::min(length, self.size - std::min(self.offset, self.size));
      zip_uint64_t got = 0;
      while (got < want) {
        const ssize_t n = ::pread(self.fd, static_cast<char*>(data) + got, want - got, static_cast<off_t>(self.offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          zip_error_set(&self.error, ZIP_ER_READ, errno);
          return -1;
        }
        if (n == 0) break;
        got += static_cast<zip_uint64_t>(n);
      }
      self.offset += got;
      return static_cast<zip_int64_t>(got);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = self.size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&self.error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&self.error);
      delete &self;
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t to = zip_source_seek_compute_offset(self.offset, self.size, data, length, &self.error);
      if (to < 0) return -1;
      self.offset = static_cast<zip_uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(self.offset);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&self.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

Archive archive_at(int fd, int& code) {
  Archive none(nullptr, zip_discard);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    code = ZIP_ER_READ;
    return none;
  }
  auto* state = new Positioned{fd, static_cast<zip_uint64_t>(st.st_size), 0, {}};
  zip_error_init(&state->error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(positioned_source, state, &error);
  if (!source) {
    positioned_source(state, nullptr, 0, ZIP_SOURCE_FREE);
    code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    return none;
  }
  Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error), zip_discard);
  if (!archive) {
    zip_source_free(source);  // the archive owns it only once open
    code = zip_error_code_zip(&error);
  }
  zip_error_fini(&error);
  return archive;
}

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
