// A picture and its mask into a fill model's four input planes: every float,
// to the bit, is the one of the plain rule, whether the planes can be written
// straight (32-byte boundaries) or only through a block, and for runs that
// end inside a vector.
#include "lumaret-ai/imaging/masked_planes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <new>
#include <random>
#include <vector>

namespace lumaret::ai {
namespace {

struct Mask {
  const char* name;
  std::uint8_t (*at)(std::size_t pixel);
};

const Mask kMasks[] = {
    {"nothing masked", [](std::size_t) -> std::uint8_t { return 0; }},
    {"everything masked", [](std::size_t p) -> std::uint8_t { return static_cast<std::uint8_t>(1 + p % 255); }},
    {"every other pixel", [](std::size_t p) -> std::uint8_t { return p % 2 ? 0x80 : 0; }},
    {"a band", [](std::size_t p) -> std::uint8_t { return p >= 21 && p < 170 ? 255 : 0; }},
    {"scattered", [](std::size_t p) -> std::uint8_t {
       return static_cast<std::uint8_t>(std::minstd_rand(static_cast<unsigned>(p) + 1)() % 3 == 0 ? 7 : 0);
     }},
};

TEST(MaskedPlanes, EveryFloatIsThePlainRules) {
  constexpr std::size_t kMost = 512 * 512;
  // A 64-byte boundary, and one float past it to leave every plane off the 32-byte ones.
  struct Free {
    void operator()(float* p) const { ::operator delete[](p, std::align_val_t{64}); }
  };
  const std::unique_ptr<float[], Free> buffer(new (std::align_val_t{64}) float[4 * kMost + 8]);
  std::vector<std::uint8_t> rgb(3 * kMost), mask(kMost);
  // Every byte value lands in every channel, inside whole vectors.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 + i / 768);

  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                                  std::size_t{17}, std::size_t{300}, std::size_t{1000}, kMost}) {
    for (const std::size_t shift : {std::size_t{0}, std::size_t{1}}) {
      for (const Mask& m : kMasks) {
        SCOPED_TRACE(testing::Message() << count << " pixels, shift " << shift << ", " << m.name);
        for (std::size_t p = 0; p < count; ++p) mask[p] = m.at(p);
        float* const base = buffer.get() + shift;
        float* const planes[4] = {base, base + count, base + 2 * count, base + 3 * count};
        // Stale values that a missed store would leave behind.
        for (std::size_t i = 0; i < 4 * count; ++i) base[i] = -1.0f;
        to_masked_planes(std::span(rgb).first(3 * count), std::span(mask).first(count), planes);
        for (std::size_t p = 0; p < count; ++p) {
          const bool fill = mask[p] != 0;
          for (std::size_t c = 0; c < 3; ++c) {
            const float want = fill ? 0.0f : rgb[3 * p + c] / 255.0f;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(planes[c][p]), std::bit_cast<std::uint32_t>(want))
                << "pixel " << p << " channel " << c << " byte " << int{rgb[3 * p + c]};
          }
          ASSERT_EQ(std::bit_cast<std::uint32_t>(planes[3][p]), std::bit_cast<std::uint32_t>(fill ? 1.0f : 0.0f))
              << "pixel " << p;
        }
      }
    }
  }
}

}  // namespace
}  // namespace lumaret::ai
