// The model manifest's text.
#include <cstdint>

#include "fuzz/support.h"
#include "lumaret-ai/protocol/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = lumaret::ai::manifest::parse(lumaret::fuzz::text_of(data, size), "/models/manifest.json");
  if (!manifest) (void)manifest.error().message();
  return 0;
}
