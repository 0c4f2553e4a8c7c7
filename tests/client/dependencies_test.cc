// What the client program is linked with: it talks to the AI helper through
// pipes and shares only the protocol library with it, so the inference
// runtime must never come along. And the order of its folders: a file
// includes only its own folder and those below it (README.md).
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/client/client_support.h"
#include "tests/support/includes.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(Dependencies, TheClientNeedsNoInferenceRuntime) {
  PipeDriver readelf("/usr/bin/readelf", {}, std::chrono::seconds(60), {"--dynamic", program_path("lumaret")});
  readelf.close_input();
  std::string needed;
  while (auto line = readelf.read_line())
    if (line->find("(NEEDED)") != std::string::npos) needed += *line + "\n";
  ASSERT_EQ(readelf.wait(), 0) << readelf.stderr_text();
  // The check must see the list at all.
  ASSERT_THAT(needed, HasSubstr("libc.so"));
  EXPECT_THAT(needed, Not(HasSubstr("onnxruntime")));
}

// Top to bottom, as the client's README states it.
int client_layer(const std::string& file) {
  if (file == "main.cc" || file.starts_with("commands.")) return 5;
  if (file.starts_with("commands/")) return 4;
  if (file.starts_with("helpers/")) return 3;
  if (file.starts_with("pictures/")) return 2;
  if (file.starts_with("platform/")) return 0;
  return 1;
}

TEST(Dependencies, TheClientsFoldersIncludeOnlyDownward) {
  const std::filesystem::path root = std::filesystem::path(LUMARET_SOURCE_DIR) / "lumaret-client";
  const std::string prefix = "lumaret-client/";
  std::vector<std::string> upward;
  std::size_t includes = 0;
  for (const Include& include : includes_under(root)) {
    if (!include.target.starts_with(prefix)) continue;
    ++includes;
    const std::string target = include.target.substr(prefix.size());
    if (client_layer(target) > client_layer(include.file)) upward.push_back(include.file + " includes " + target);
  }
  // The check must see the sources at all.
  ASSERT_GT(includes, 100u);
  EXPECT_THAT(upward, testing::IsEmpty());
}

}  // namespace
}  // namespace lumaret::test
