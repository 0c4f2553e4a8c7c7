// What the two archive readers (model packages, Core ML archives) ask of
// libzip beyond its plain calls.
#pragma once

#include <string>

#include <zip.h>

namespace lumaret::ai {

// The uncompressed size entry `index` declares; 0 when it declares none.
zip_uint64_t declared_size(zip_t* archive, zip_uint64_t index);

// libzip's text for the code an open failed with.
std::string open_error(int code);

}  // namespace lumaret::ai
