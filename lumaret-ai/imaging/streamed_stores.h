// Stores that go past the caches, for a model input that a conversion writes
// once and the runtime then reads. The runtime's worker threads read each
// input on other cores and keep its lines; ordinary stores over them, for the
// next request, wait on each line being taken back from those caches (on a
// 15-core machine three to four times the conversion's own time). Streamed
// stores write to memory without taking the lines first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lumaret::ai {

// Copies `count` floats from `from` (a conversion's block, in cache) to `to`.
// stream_fence() must follow before another thread reads them.
inline void stream_floats(const float* from, float* to, std::size_t count) {
#if defined(__x86_64__)
  std::size_t i = 0;
  for (; i < count && reinterpret_cast<std::uintptr_t>(to + i) % 16 != 0; ++i) to[i] = from[i];
  for (; i + 4 <= count; i += 4) _mm_stream_ps(to + i, _mm_loadu_ps(from + i));
  for (; i < count; ++i) to[i] = from[i];
#else
  // Elsewhere unmeasured: ordinary stores.
  if (count > 0) std::memcpy(to, from, count * sizeof(float));
#endif
}

// Orders the streamed stores before any store that follows, such as the
// release of a lock that hands the input to the runtime's threads.
inline void stream_fence() {
#if defined(__x86_64__)
  _mm_sfence();
#endif
}

// Converts `count` pixels into N planes a block at a time: convert(first, n,
// block) writes n values of each plane, for pixels first … first + n - 1, to
// block[0 … N-1], which then stream to planes[c] + first.
template <std::size_t N, class Convert>
void to_planes_streamed(std::size_t count, float* const (&planes)[N], Convert convert) {
  constexpr std::size_t kBlock = 256;  // N KiB of floats, within any core's first-level cache
  alignas(64) float values[N][kBlock];
  float* block[N];
  for (std::size_t c = 0; c < N; ++c) block[c] = values[c];
  for (std::size_t first = 0; first < count; first += kBlock) {
    const std::size_t n = count - first < kBlock ? count - first : kBlock;
    convert(first, n, block);
    for (std::size_t c = 0; c < N; ++c) stream_floats(values[c], planes[c] + first, n);
  }
  stream_fence();
}

}  // namespace lumaret::ai
