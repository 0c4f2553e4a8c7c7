// For builds without rapidgzip: nothing inflates side by side, and every
// stream goes to the single call.
#include "lumaret-ai/packages/parallel_inflate.h"

namespace lumaret::ai {

bool inflate_in_parallel(std::span<const std::uint8_t>, std::span<std::uint8_t>, unsigned, std::size_t) {
  return false;
}

}  // namespace lumaret::ai
