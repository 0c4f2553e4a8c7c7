// Shared by the Core ML wrapper, remover and inpainting tests: a scratch
// directory that removes itself, and the generated removal fixtures.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "tests/support/temp_env.h"

namespace lumaret::test {

using ScratchDir = TempDir;

inline std::filesystem::path removal_fixture(const std::string& name) {
  return std::filesystem::path(LUMARET_FIXTURES_DIR) / "removal" / name;
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace lumaret::test
