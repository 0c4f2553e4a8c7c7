// Inflating one deflate stream on several threads: whatever the stream, the
// answer is the single-threaded inflater's, byte for byte, or a refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "lumaret-ai/packages/parallel_inflate.h"

namespace lumaret::ai {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Like a graph's weights: noisy floats that compress a little, with runs
// copied from up to 32 KiB back, so that pieces begin with references into
// bytes another thread produces.
Bytes weights(std::size_t size) {
  Bytes out;
  out.reserve(size);
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  while (out.size() < size) {
    if (out.size() > 40000 && random() % 8 == 0) {
      const std::size_t back = 1 + random() % 32768, length = 3 + random() % 300;
      for (std::size_t i = 0; i < length && out.size() < size; ++i) out.push_back(out[out.size() - back]);
      continue;
    }
    const float value = noise(random);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    for (int i = 0; i < 4 && out.size() < size; ++i) out.push_back(bytes[i]);
  }
  return out;
}

// A raw deflate stream (no zlib or gzip wrapper), as in a ZIP member.
Bytes deflated(const Bytes& content, int level, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, content.size()));
  z.next_in = const_cast<Bytef*>(content.data());
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The single call's verdict on `stream` inflating to exactly `size` bytes.
std::optional<Bytes> single_call(const Bytes& stream, std::size_t size) {
  Bytes out(size);
  auto* inflater = libdeflate_alloc_decompressor();
  std::size_t produced = 0;
  const auto result = libdeflate_deflate_decompress(inflater, stream.data(), stream.size(), out.data(), size, &produced);
  libdeflate_free_decompressor(inflater);
  if (result != LIBDEFLATE_SUCCESS || produced != size) return std::nullopt;
  return out;
}

constexpr std::size_t kPiece = 64 << 10;

TEST(ParallelInflate, StreamsComeBackByteForByte) {
  const Bytes content = weights(3 << 20);
  const struct {
    const char* name;
    int level, strategy;
  } cases[] = {
      {"fastest", 1, Z_DEFAULT_STRATEGY},
      {"default", 6, Z_DEFAULT_STRATEGY},
      {"smallest", 9, Z_DEFAULT_STRATEGY},
      {"stored blocks only", 0, Z_DEFAULT_STRATEGY},
      {"fixed codes only", 6, Z_FIXED},
      {"literals only", 6, Z_HUFFMAN_ONLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = deflated(content, c.level, c.strategy);
    for (unsigned threads : {1u, 4u, 8u}) {
      SCOPED_TRACE(threads);
      Bytes out(content.size(), 0xEE);
      ASSERT_TRUE(inflate_in_parallel(stream, out, threads, kPiece));
      EXPECT_TRUE(out == content) << "the inflated bytes differ";
    }
  }
  // Much repetition: pieces that inflate to many times their size.
  const Bytes runs(8 << 20, 7);
  Bytes out(runs.size());
  ASSERT_TRUE(inflate_in_parallel(deflated(runs, 6), out, 4, kPiece));
  EXPECT_TRUE(out == runs);
}

// Damage anywhere in the stream, a stream cut short, or one that holds more
// or fewer bytes than asked for: the same verdict as the single call.
TEST(ParallelInflate, AgreesWithTheSingleCallOnDamagedStreams) {
  const Bytes content = weights(2 << 20);
  const Bytes stream = deflated(content, 6);
  struct Case {
    std::string name;
    Bytes stream;
    std::size_t size;
  };
  std::vector<Case> cases{
      {"one byte more asked for", stream, content.size() + 1},
      {"one byte fewer asked for", stream, content.size() - 1},
      {"cut at 70 %", Bytes(stream.begin(), stream.begin() + stream.size() * 7 / 10), content.size()},
      {"cut by one byte", Bytes(stream.begin(), stream.end() - 1), content.size()},
      {"empty", Bytes{}, content.size()},
      {"wrapped as zlib", Bytes{}, content.size()},
  };
  {
    Bytes wrapped(compressBound(static_cast<uLong>(content.size())));
    uLongf length = wrapped.size();
    ASSERT_EQ(compress2(wrapped.data(), &length, content.data(), content.size(), 6), Z_OK);
    wrapped.resize(length);
    cases.back().stream = wrapped;
  }
  std::mt19937 random(5);
  for (int i = 0; i < 12; ++i) {
    Bytes flipped = stream;
    const std::size_t at = random() % flipped.size();
    flipped[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    cases.push_back({"bit flipped at " + std::to_string(at), flipped, content.size()});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = single_call(c.stream, c.size);
    Bytes out(c.size);
    const bool inflated = inflate_in_parallel(c.stream, out, 4, kPiece);
    ASSERT_EQ(inflated, expected.has_value());
    if (inflated) {
      EXPECT_TRUE(out == *expected) << "inflated bytes that the single call does not";
    }
  }
}

TEST(ParallelInflate, Crc32OfPiecesIsTheWholeOnes) {
  const Bytes content = weights((std::size_t{17} << 20) + 3);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, (std::size_t{4} << 20) - 1, std::size_t{4} << 20,
                           (std::size_t{8} << 20) + 1, content.size()}) {
    const std::span<const std::uint8_t> part(content.data(), size);
    const auto expected = libdeflate_crc32(0, part.data(), part.size());
    for (unsigned threads : {1u, 3u, 8u}) EXPECT_EQ(crc32_in_parallel(part, threads), expected) << size << " bytes, " << threads;
  }
}

}  // namespace
}  // namespace lumaret::ai
