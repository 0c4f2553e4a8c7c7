// What the two archive readers (model packages, Core ML archives) ask of
// libzip beyond its plain calls.
#pragma once

#include <memory>
#include <string>

#include <zip.h>

namespace lumaret::ai {

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;

// A read-only archive over the open file `fd`, which it reads with
// positioned reads alone and never closes: several of them, one per thread,
// may read the same descriptor at once. Empty, with libzip's code in `code`,
// when it is no archive.
Archive archive_at(int fd, int& code);

// The uncompressed size entry `index` declares; 0 when it declares none.
zip_uint64_t declared_size(zip_t* archive, zip_uint64_t index);

// The sizes all entries declare, added up to at most `bound` + 1: above
// `bound` means the archive claims more than a reader will take.
zip_uint64_t declared_total(zip_t* archive, zip_uint64_t bound);

// libzip's text for the code an open failed with.
std::string open_error(int code);

}  // namespace lumaret::ai
