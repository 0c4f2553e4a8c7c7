// Standard C++ for systems without a page backend of their own: zeroed heap
// memory that cannot give back its tail.
#include <cstdlib>

#include "lumaret-core/platform/pages.h"

namespace lumaret::core::platform {

void* map_zeroed(std::size_t bytes) { return bytes == 0 ? nullptr : std::calloc(1, bytes); }

std::size_t shrink_mapping(void*, std::size_t bytes, std::size_t) { return bytes; }

void unmap(void* start, std::size_t) { std::free(start); }

}  // namespace lumaret::core::platform
