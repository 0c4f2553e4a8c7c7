#include "lumaret-ai/packages/parallel_inflate.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

namespace lumaret::ai {

std::uint32_t crc32_in_parallel(std::span<const std::uint8_t> bytes, unsigned threads) {
  constexpr std::size_t kLeast = std::size_t{4} << 20;
  const std::size_t count = std::clamp<std::size_t>(bytes.size() / kLeast, 1, std::max(threads, 1u));
  const std::size_t each = bytes.size() / count;
  std::vector<std::uint32_t> sums(count);
  {
    std::vector<std::jthread> workers;
    for (std::size_t i = 1; i < count; ++i)
      workers.emplace_back([&, i] {
        const auto part = bytes.subspan(i * each, i + 1 == count ? bytes.size() - i * each : each);
        sums[i] = libdeflate_crc32(0, part.data(), part.size());
      });
    sums[0] = libdeflate_crc32(0, bytes.data(), count == 1 ? bytes.size() : each);
  }
  uLong crc = sums[0];
  for (std::size_t i = 1; i < count; ++i) {
    const std::size_t length = i + 1 == count ? bytes.size() - i * each : each;
    crc = crc32_combine(crc, sums[i], static_cast<z_off_t>(length));
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace lumaret::ai
