// A picture and its mask into the inputs of a model that fills the masked
// part, written past the caches (streamed_stores.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumaret::ai {

// `rgb`: 3 × n bytes; `mask`: n bytes, non-zero = fill. Writes n values to
// each of planes[0 … 3]: R, G and B / 255 where the mask byte is 0 and 0 where
// it is not, then 1 where it is not 0, else 0. Planes at 32-byte boundaries
// are written straight; others through a block in the cache.
void to_masked_planes(std::span<const std::uint8_t> rgb, std::span<const std::uint8_t> mask,
                      float* const (&planes)[4]);

}  // namespace lumaret::ai
