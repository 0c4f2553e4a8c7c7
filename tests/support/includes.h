// The quoted includes of a program's sources, for the tests that hold its
// folders to their order.
#pragma once

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace lumaret::test {

struct Include {
  std::string file;    // under the program's folder
  std::string target;  // as written: "lumaret-ai/runtime/session.h"
};

// Every `#include "..."` of the .h and .cc files under `root`.
inline std::vector<Include> includes_under(const std::filesystem::path& root) {
  static const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> includes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cc")) continue;
    std::ifstream in(entry.path());
    std::smatch match;
    for (std::string line; std::getline(in, line);)
      if (std::regex_search(line, match, quoted))
        includes.push_back({entry.path().lexically_relative(root).generic_string(), match[1]});
  }
  return includes;
}

}  // namespace lumaret::test
