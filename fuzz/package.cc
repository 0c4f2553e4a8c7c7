// A whole model package (a ZIP archive with config.json and graphs) read from
// memory: members, names, config and graph lookup.
#include <cstdint>

#include "fuzz/support.h"
#include "lumaret-ai/packages/dtmodel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lumaret::fuzz::MemoryFile file;
  file.set(data, size);
  auto model = lumaret::ai::DtModel::open(file.path());
  if (!model) return 0;
  for (const auto& [name, bytes] : model->graphs()) (void)model->graph(name);
  (void)model->graph("absent");
  return 0;
}
