/*
 * Turns interleaved RGB bytes and a mask into four float planes: the channels divided by 255 and
 * zeroed where the mask is set, then a plane holding 1 at those pixels. With AVX2 and aligned
 * planes the vector loop streams straight to the output; otherwise to_planes_streamed hands out
 * blocks to fill with ordinary stores. The vector loop takes groups of 16 pixels and the portable
 * loop the rest, so both must give equal values.
 */
#include "lumaret-ai/imaging/masked_planes.h"

#include <cassert>

#include "lumaret-ai/imaging/rgb_vectors.h"
#include "lumaret-ai/imaging/streamed_stores.h"
#include "lumaret-ai/imaging/vector_clones.h"

namespace lumaret::ai {
namespace {

// Handles the pixels left over by by_hand, or all of them without AVX2; its division is the result
// unit() has to match. The __restrict promise means no plane may overlap another or the inputs.
LUMARET_VECTOR_CLONES
void portable(const std::uint8_t* __restrict rgb, const std::uint8_t* __restrict mask, float* __restrict r,
              float* __restrict g, float* __restrict b, float* __restrict holes, std::size_t count) {
  in_blocks(count, [&](std::size_t p) {
    const bool fill = mask[p] != 0;
    holes[p] = fill ? 1.0f : 0.0f;
    r[p] = fill ? 0.0f : rgb[3 * p] / 255.0f;
    g[p] = fill ? 0.0f : rgb[3 * p + 1] / 255.0f;
    b[p] = fill ? 0.0f : rgb[3 * p + 2] / 255.0f;
  });
}

#if LUMARET_AVX2_PATHS
// x / 255 of the low 8 bytes, exactly as the division gives it: the product
// with 1/255 is off in the last bit for half of the bytes, and one FMA step
// on its remainder corrects every one of them.
LUMARET_AVX2 inline __m256 unit(__m128i bytes) {
  const __m256 x = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
  const __m256 inverse = _mm256_set1_ps(1.0f / 255.0f);
  const __m256 q = _mm256_mul_ps(x, inverse);
  return _mm256_fmadd_ps(_mm256_fnmadd_ps(q, _mm256_set1_ps(255.0f), x), inverse, q);
}

LUMARET_AVX2 inline __m256 widened(__m128i bytes) { return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)); }

// The streaming store faults unless the address is a multiple of 32, hence the on_boundaries()
// test before by_hand<true>.
template <bool Streamed>
LUMARET_AVX2 inline void store(float* at, __m256 values) {
  if constexpr (Streamed)
    _mm256_stream_ps(at, values);
  else
    _mm256_storeu_ps(at, values);
}

// 16 pixels at a time; returns the pixels done. Streamed: every plane at a
// 32-byte boundary, written past the caches; else ordinary stores.
template <bool Streamed>
LUMARET_AVX2 std::size_t by_hand(const std::uint8_t* __restrict rgb, const std::uint8_t* __restrict mask,
                                 float* const* planes, std::size_t count) {
  const __m128i ones = _mm_set1_epi8(1);
  std::size_t p = 0;
  for (; p + 16 <= count; p += 16) {
    // 0xFF where the mask byte is 0, else 0x00. A mask byte of 7 gives 0x00, which clears the
    // channels and makes the hole value 1.
    const __m128i keep =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + p)), _mm_setzero_si128());
    __m128i channels[3];
    rgb_vectors::split(rgb + 3 * p, channels);
    for (int c = 0; c < 3; ++c) {
      const __m128i kept = _mm_and_si128(channels[c], keep);
      store<Streamed>(planes[c] + p, unit(kept));
      // unit() converts only the low 8 bytes, so the shift brings pixels 8 to 15 down.
      store<Streamed>(planes[c] + p + 8, unit(_mm_srli_si128(kept, 8)));
    }
    const __m128i holes = _mm_andnot_si128(keep, ones);
    store<Streamed>(planes[3] + p, widened(holes));
    store<Streamed>(planes[3] + p + 8, widened(_mm_srli_si128(holes, 8)));
  }
  return p;
}

bool on_boundaries(float* const (&planes)[4]) {
  for (float* plane : planes)
    if (reinterpret_cast<std::uintptr_t>(plane) % 32 != 0) return false;
  return true;
}
#endif

}  // namespace

void to_masked_planes(std::span<const std::uint8_t> rgb, std::span<const std::uint8_t> mask,
                      float* const (&planes)[4]) {
  const std::size_t count = mask.size();
  assert(rgb.size() == 3 * count);
#if LUMARET_AVX2_PATHS
  if (rgb_vectors::has_avx2() && on_boundaries(planes)) {
    // For 37 pixels this does 32, and portable() finishes the last 5 from rgb byte 96.
    const std::size_t done = by_hand<true>(rgb.data(), mask.data(), planes, count);
    stream_fence();
    if (done < count)
      portable(rgb.data() + 3 * done, mask.data() + done, planes[0] + done, planes[1] + done, planes[2] + done,
               planes[3] + done, count - done);
    return;
  }
#endif
  // The inputs are offset by the block's first pixel, while the block pointers already start at
  // its own output.
  to_planes_streamed(count, planes, [&](std::size_t first, std::size_t n, float* const* block) {
    const std::uint8_t* from = rgb.data() + 3 * first;
    std::size_t done = 0;
#if LUMARET_AVX2_PATHS
    if (rgb_vectors::has_avx2()) done = by_hand<false>(from, mask.data() + first, block, n);
#endif
    if (done < n)
      portable(from + 3 * done, mask.data() + first + done, block[0] + done, block[1] + done, block[2] + done,
               block[3] + done, n - done);
  });
}

}  // namespace lumaret::ai
