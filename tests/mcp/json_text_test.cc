// The text rules both wires share: strict whole-line parsing with a depth
// bound, compact ordered output.
#include <gtest/gtest.h>

#include "lumaret-mcp/json_text.h"

namespace lumaret::mcp {
namespace {

TEST(JsonText, AWholeLineIsOneValue) {
  const auto nest = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const struct {
    const char* name;
    std::string text;
    bool parses;
  } cases[] = {
      {"white space around", " \t{\"a\":1}\r ", true},
      {"a scalar", "7", true},
      {"something after the value", "{} {}", false},
      {"comma after the value", "{},", false},
      // nlohmann takes a NUL byte for the end of the text.
      {"text after a NUL", std::string("{}\0garbage", 10), false},
      {"a NUL alone after the value", std::string("7\0", 2), false},
      {"a byte-order mark first", "\xEF\xBB\xBF{}", false},
      {"unfinished", "{", false},
      {"lone surrogate escape", "\"\\ud800\"", false},
      {"as deep as allowed", nest(kMaxJsonDepth), true},
      {"one level deeper", nest(kMaxJsonDepth + 1), false},
      {"deeper still, inside an object", "{\"id\":" + nest(100000) + "}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_json(c.text).has_value(), c.parses);
  }
}

TEST(JsonText, CompactTextOrdersMembersBytewiseAndKeepsUtf8) {
  const auto value = parse_json(R"({ "b": [1, 2.5, "\u00e9\u203a"], "a": {"z": null, "Z": true, "\u00e9": 0}, "B": "" })");
  ASSERT_TRUE(value);
  EXPECT_EQ(compact(*value), "{\"B\":\"\",\"a\":{\"Z\":true,\"z\":null,\"\xc3\xa9\":0},\"b\":[1,2.5,\"\xc3\xa9\xe2\x80\xba\"]}");
}

// A tool's result reaches the host as the text of its compact form inside a
// JSON string; written in one pass, it must equal the two steps.
TEST(JsonText, CompactTextQuotedIsTheStringOfTheCompactText) {
  std::string long_one = "\"";
  for (int i = 0; i < 700; ++i) long_one += i % 3 ? "ab\\\"" : "\\\\";
  long_one += "\"";
  const std::string cases[] = {
      R"("done")",
      R"({"path":"C:\\photos\\a \"b\".nef","n":[1,-2,3.25e-7,18446744073709551615]})",
      R"("tab\tnew line\ncontrol\u0001\u001f del\u007f")",
      R"({"\u00e9\u203a":"\ud83d\ude00","":[{},[],null,true,false]})",
      R"("\\\"\\\"")",
      long_one,
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const auto value = parse_json(text);
    ASSERT_TRUE(value);
    std::string quoted = "prefix:";
    append_compact_quoted(quoted, *value);
    EXPECT_EQ(quoted, "prefix:" + compact(Json(compact(*value))));
  }
}

}  // namespace
}  // namespace lumaret::mcp
