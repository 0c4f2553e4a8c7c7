// A deflate stream inflated on several threads against the single call: the
// threads may refuse a stream the single call takes, never inflate one it
// refuses nor to other bytes. The first four bytes ask for the size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <libdeflate.h>

#include "lumaret-ai/packages/parallel_inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t asked = 0;
  std::memcpy(&asked, data, 4);
  asked %= 4u << 20;
  const std::span<const std::uint8_t> stream(data + 4, size - 4);
  std::vector<std::uint8_t> threaded(asked), single(asked);
  // Small pieces, so that even a short stream is split.
  if (!lumaret::ai::inflate_in_parallel(stream, threaded, 3, 8 << 10)) return 0;
  static libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  std::size_t produced = 0;
  if (libdeflate_deflate_decompress(inflater, stream.data(), stream.size(), single.data(), single.size(), &produced) !=
          LIBDEFLATE_SUCCESS ||
      produced != asked || threaded != single)
    std::abort();
  return 0;
}
