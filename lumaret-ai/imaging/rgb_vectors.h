// Sixteen RGB pixels at a time between interleaved bytes and one vector of
// bytes per channel, for conversion loops written with AVX2 intrinsics: the
// compilers' own vectorising of these loops spends most of its time on the
// byte shuffles. Each such loop sits beside a portable one and runs only where
// has_avx2() says the processor has the instructions.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define LUMARET_AVX2_PATHS 1

#include <immintrin.h>

#include <cstdint>

#define LUMARET_AVX2 __attribute__((target("avx2,fma")))

namespace lumaret::ai::rgb_vectors {

// True when the processor has AVX2 and FMA.
inline bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return yes;
}

// Byte shuffles between 48 interleaved bytes (three vectors of 16) and 16
// bytes of each channel; 0x80 gives 0, so three shuffles or'ed make one vector.
struct Shuffles {
  alignas(16) std::uint8_t split[3][3][16];  // [channel][input vector]
  alignas(16) std::uint8_t join[3][3][16];   // [output vector][channel]
};

constexpr Shuffles make_shuffles() {
  Shuffles s{};
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 3; ++v)
      for (int i = 0; i < 16; ++i) {
        const int at = 3 * i + c - 16 * v;  // channel c of pixel i in vector v
        s.split[c][v][i] = at >= 0 && at < 16 ? static_cast<std::uint8_t>(at) : 0x80;
        const int byte = 16 * v + i;  // output byte of vector v
        s.join[v][c][i] = byte % 3 == c ? static_cast<std::uint8_t>(byte / 3) : 0x80;
      }
  return s;
}

inline constexpr Shuffles kShuffles = make_shuffles();

LUMARET_AVX2 inline __m128i shuffle(__m128i bytes, const std::uint8_t (&order)[16]) {
  return _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(order)));
}

// 16 pixels of RGB bytes at `rgb` to R, G and B.
LUMARET_AVX2 inline void split(const std::uint8_t* rgb, __m128i (&channels)[3]) {
  const __m128i in[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 16)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 32))};
  for (int c = 0; c < 3; ++c)
    channels[c] = _mm_or_si128(_mm_or_si128(shuffle(in[0], kShuffles.split[c][0]), shuffle(in[1], kShuffles.split[c][1])),
                               shuffle(in[2], kShuffles.split[c][2]));
}

// R, G and B of 16 pixels to 48 RGB bytes at `rgb`.
LUMARET_AVX2 inline void join(const __m128i (&channels)[3], std::uint8_t* rgb) {
  for (int v = 0; v < 3; ++v) {
    const __m128i out = _mm_or_si128(
        _mm_or_si128(shuffle(channels[0], kShuffles.join[v][0]), shuffle(channels[1], kShuffles.join[v][1])),
        shuffle(channels[2], kShuffles.join[v][2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 16 * v), out);
  }
}

}  // namespace lumaret::ai::rgb_vectors

#endif
