// Zeroed memory for whole pictures, straight from the system's page
// allocator, so that a bitmap of tens of megabytes costs few page faults and
// can give back its tail without moving.
#pragma once

#include <cstddef>

namespace lumaret::core::platform {

// `bytes` of zeroed memory, or null when the system has none to give.
void* map_zeroed(std::size_t bytes);
// Gives back the whole pages past the first `keep` bytes of a mapping of
// `bytes`; the start stays put. Returns the size the mapping now has.
std::size_t shrink_mapping(void* start, std::size_t bytes, std::size_t keep);
void unmap(void* start, std::size_t bytes);

}  // namespace lumaret::core::platform
