/*
 * Runs a table of texts through no_nul_in_json: one that holds a NUL byte must fail with the
 * zero-based offset of the first, and the others, the empty text included, must pass.
 */
#include "lumaret-core/json_nul.h"

#include <gtest/gtest.h>

#include <string>

namespace lumaret {
namespace {

TEST(JsonNul, TheFirstNulByteIsRefusedWithItsOffset) {
  struct Row {
    const char* name;
    std::string text;
    const char* fault;  // nullptr: accepted
  };
  // The NULs are added as chars because a literal converted to std::string ends at its first NUL.
  const Row rows[] = {
      {"no NUL", R"({"a": "b"})", nullptr},
      {"empty", "", nullptr},
      {"after the value", std::string(R"({"a": 1})") + '\0' + "junk", "a NUL byte after the JSON value at offset 8"},
      {"first of two", std::string("[1") + '\0' + ']' + '\0', "a NUL byte after the JSON value at offset 2"},
      {"at the start", std::string(1, '\0') + "{}", "a NUL byte after the JSON value at offset 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Status checked = no_nul_in_json(row.text);
    if (!row.fault) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), row.fault);
    }
  }
}

}  // namespace
}  // namespace lumaret
