// What the two archive readers (model packages, Core ML archives) ask of
// libzip beyond its plain calls.
#pragma once

#include <string>

#include <zip.h>

namespace lumaret::ai {

// The uncompressed size entry `index` declares; 0 when it declares none.
zip_uint64_t declared_size(zip_t* archive, zip_uint64_t index);

// The sizes all entries declare, added up to at most `bound` + 1: above
// `bound` means the archive claims more than a reader will take.
zip_uint64_t declared_total(zip_t* archive, zip_uint64_t bound);

// libzip's text for the code an open failed with.
std::string open_error(int code);

}  // namespace lumaret::ai
