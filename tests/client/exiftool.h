// What exiftool, a reader independent of the client's libraries, finds in a
// picture file: one JSON object of its tags, numbers as numbers.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/pipe_driver.h"

namespace lumaret::test {

inline nlohmann::json exiftool_facts(const std::string& path) {
  PipeDriver tool("/usr/bin/exiftool", {}, std::chrono::seconds(60), {"-j", "-n", path});
  tool.close_input();
  std::string text;
  while (auto line = tool.read_line()) text += *line + "\n";
  const int status = tool.wait();
  EXPECT_EQ(status, 0) << "exiftool (scripts/setup installs it): " << tool.stderr_text();
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array() || parsed.empty()) return nlohmann::json::object();
  return parsed[0];
}

}  // namespace lumaret::test
