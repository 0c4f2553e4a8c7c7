// The CLIP tokenizer with the real vocabulary: any prompt gives 77 ids framed
// by the start and end tokens.
#include <cstdint>
#include <cstdlib>

#include "fuzz/support.h"
#include "lumaret-ai/generative/clip_tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumaret::ai::clip_tokens;
  static const Tokenizer tokenizer = [] {
    auto opened = Tokenizer::open(LUMARET_SOURCE_DIR "/tests/data/clip");
    if (!opened) std::abort();
    return std::move(*opened);
  }();
  const Ids ids = tokenizer.encode(lumaret::fuzz::text_of(data, size), kEndId);
  if (ids[0] != kStartId) std::abort();
  return 0;
}
