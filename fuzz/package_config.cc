// The strict reader of a package's config.json.
#include <cstdint>

#include "fuzz/support.h"
#include "lumaret-ai/packages/dtmodel_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = lumaret::ai::parse_config(lumaret::fuzz::text_of(data, size));
  if (!config) (void)config.error().message();
  return 0;
}
