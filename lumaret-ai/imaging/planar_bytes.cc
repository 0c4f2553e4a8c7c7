/*
 * Converts floats to bytes by scaling, clamping and rounding, either one for one or from three
 * consecutive planes into interleaved RGB. The planar_to_bytes overload that returns a vector
 * sizes the buffer and calls the span one, which locates the planes and passes them to
 * interleave(). There an AVX2 loop takes groups of 16 pixels and the portable loop the remainder,
 * so both have to round alike.
 */
#include "lumaret-ai/imaging/planar_bytes.h"

#include <cassert>
#include <cstddef>

#include "lumaret-ai/imaging/rgb_vectors.h"
#include "lumaret-ai/imaging/vector_clones.h"

namespace lumaret::ai {
namespace {

LUMARET_VECTOR_CLONES
void scaled(const float* __restrict in, float scale, std::uint8_t* __restrict out, std::size_t count) {
  in_blocks(count, [&](std::size_t i) { out[i] = to_byte(in[i] * scale); });
}

LUMARET_VECTOR_CLONES
void interleaved(const float* __restrict r, const float* __restrict g, const float* __restrict b, float scale,
                 std::uint8_t* __restrict out, std::size_t pixels) {
  in_blocks(pixels, [&](std::size_t p) {
    out[3 * p] = to_byte(r[p] * scale);
    out[3 * p + 1] = to_byte(g[p] * scale);
    out[3 * p + 2] = to_byte(b[p] * scale);
  });
}

#if LUMARET_AVX2_PATHS
// to_byte(v × scale) of 8 values as 32-bit integers, with to_byte's steps:
// max(v, 0) gives its second operand, 0, for NaN.
LUMARET_AVX2 inline __m256i rounded(const float* in, __m256 scale) {
  __m256 v = _mm256_mul_ps(_mm256_loadu_ps(in), scale);
  // Clamping comes before the integer conversion, which cannot represent huge values or
  // infinities.
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  const __m256i whole = _mm256_cvttps_epi32(v);
  // Rounds halves up by testing the fraction: 127.5 truncates to 127, the compare yields -1, and
  // 127 - (-1) is 128. Adding 0.5 before truncating would instead turn 0.49999997 into 1.
  const __m256 up = _mm256_cmp_ps(_mm256_sub_ps(v, _mm256_cvtepi32_ps(whole)), _mm256_set1_ps(0.5f), _CMP_GE_OQ);
  return _mm256_sub_epi32(whole, _mm256_castps_si256(up));  // a true compare is -1
}

// The interleaving by hand, 16 pixels at a time; returns the pixels done.
LUMARET_AVX2 std::size_t interleaved_avx2(const float* __restrict r, const float* __restrict g,
                                          const float* __restrict b, float scale, std::uint8_t* __restrict out,
                                          std::size_t pixels) {
  const __m256 s = _mm256_set1_ps(scale);
  // The packs work within 128-bit lanes; this puts each channel's 16 bytes in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::size_t p = 0;
  for (; p + 16 <= pixels; p += 16) {
    const __m256i r16 = _mm256_packus_epi32(rounded(r + p, s), rounded(r + p + 8, s));
    const __m256i g16 = _mm256_packus_epi32(rounded(g + p, s), rounded(g + p + 8, s));
    const __m256i b16 = _mm256_packus_epi32(rounded(b + p, s), rounded(b + p + 8, s));
    // After both packs the 4-byte groups lie as r0-3, r8-11, g0-3, g8-11, then r4-7, r12-15, g4-7,
    // g12-15; the permutation leaves red in the low half and green in the high half.
    const __m256i rg = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(r16, g16), order);
    // Blue is packed with itself only to fill the register; the low half is used.
    const __m256i bb = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(b16, b16), order);
    const __m128i channels[3] = {_mm256_castsi256_si128(rg), _mm256_extracti128_si256(rg, 1),
                                 _mm256_castsi256_si128(bb)};
    rgb_vectors::join(channels, out + 3 * p);
  }
  return p;
}
#endif

void interleave(const float* r, const float* g, const float* b, float scale, std::uint8_t* out, std::size_t pixels) {
  std::size_t done = 0;
#if LUMARET_AVX2_PATHS
  if (rgb_vectors::has_avx2()) done = interleaved_avx2(r, g, b, scale, out, pixels);
#endif
  // Without AVX2 done is still 0 and this loop converts everything.
  if (done < pixels) interleaved(r + done, g + done, b + done, scale, out + 3 * done, pixels - done);
}

}  // namespace

void scaled_bytes(std::span<const float> in, float scale, std::span<std::uint8_t> out) {
  assert(out.size() == in.size());
  if (!in.empty()) scaled(in.data(), scale, out.data(), in.size());
}

std::vector<std::uint8_t> planar_to_bytes(std::span<const float> planar, float scale) {
  // Rounds down to whole pixels: 10 floats give planes of 3 and 9 bytes, and the last float is
  // ignored.
  std::vector<std::uint8_t> bytes(planar.size() / 3 * 3);
  planar_to_bytes(planar, 0, scale, bytes);
  return bytes;
}

void planar_to_bytes(std::span<const float> planar, std::size_t first, float scale, std::span<std::uint8_t> out) {
  // The plane length comes from the input and the pixel count from the output, so a caller can
  // convert a slice. With planes of 100, first 40 and 30 output bytes, red is read from 40 to 49,
  // green from 140 and blue from 240.
  const std::size_t plane = planar.size() / 3, pixels = out.size() / 3;
  assert(out.size() % 3 == 0 && first + pixels <= plane);
  if (pixels == 0) return;
  const float* r = planar.data() + first;
  interleave(r, r + plane, r + 2 * plane, scale, out.data(), pixels);
}

}  // namespace lumaret::ai
