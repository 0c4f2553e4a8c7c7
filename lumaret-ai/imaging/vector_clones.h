// Marks a hot conversion loop to be built twice on x86-64: for the baseline
// instruction set, which lacks the byte shuffles these loops need to
// vectorise, and for AVX2; the loader picks the build for the processor.
// Elsewhere (ARM has the shuffles in its baseline) it is plain code.
#pragma once

#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
#define LUMARET_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LUMARET_VECTOR_CLONES
#endif

namespace lumaret::ai {

// Calls step(i) for every i below count: in whole blocks of 32 first, which
// GCC's cheapest cost model (-O2) vectorises because they need no scalar
// remainder, then one at a time. Used inside a LUMARET_VECTOR_CLONES function.
template <class Step>
inline void in_blocks(std::size_t count, Step step) {
  constexpr std::size_t kBlock = 32;
  std::size_t i = 0;
  for (; i + kBlock <= count; i += kBlock)
    for (std::size_t j = i; j < i + kBlock; ++j) step(j);
  for (; i < count; ++i) step(i);
}

}  // namespace lumaret::ai
