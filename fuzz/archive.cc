// A Core ML model archive unpacked from memory into a scratch folder: entry
// names are checked, nothing may land outside the folder, and the folder is
// emptied again for the next input.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "fuzz/support.h"
#include "lumaret-ai/packages/model_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static lumaret::fuzz::MemoryFile file;
  static const fs::path root = lumaret::fuzz::scratch() / "archive";
  static const fs::path folder = root / "model";
  file.set(data, size);
  (void)lumaret::ai::unpack_archive(file.path(), folder);
  // Only the folder may have appeared beside it.
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.path() != folder) std::abort();
  fs::remove_all(root);
  return 0;
}
