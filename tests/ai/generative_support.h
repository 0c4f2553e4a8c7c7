// Shared by the tokenizer, text encoder, expand and catalogue tests: the
// generated generative fixtures (scratch folders and environment values come
// from tests/support/temp_env.h).
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/temp_env.h"

namespace lumaret::test::generative {

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(LUMARET_FIXTURES_DIR) / "generative" / name;
}

}  // namespace lumaret::test::generative
