// What the client program is linked with: it talks to the AI helper through
// pipes and shares only the protocol library with it, so the inference
// runtime must never come along.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/client/client_support.h"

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

}  // namespace
}  // namespace lumaret::test
