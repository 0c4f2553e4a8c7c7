// The text rules both wires share: UTF-8, blank lines, strict whole-line
// parsing with a depth bound, compact ordered output.
#include <gtest/gtest.h>

#include "lumaret-mcp/json_text.h"

namespace lumaret::mcp {
namespace {

TEST(JsonText, Utf8IsCheckedStrictly) {
  const struct {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"ascii", "{\"a\":1}", true},
      {"two, three and four bytes", "\xc3\xa9 \xe2\x80\xba \xf0\x9f\x93\xb7", true},
      {"highest code point", "\xf4\x8f\xbf\xbf", true},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"overlong slash", "\xc0\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"lone continuation", "a\x80", false},
      {"cut short at the end", "ok \xe2\x80", false},
      {"invalid byte", "\xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_utf8(c.text), c.valid);
  }
}

TEST(JsonText, BlankMeansUnicodeWhiteSpaceOnly) {
  const struct {
    const char* name;
    std::string text;
    bool blank;
  } cases[] = {
      {"empty", "", true},
      {"spaces, tabs, carriage return", " \t \r\x0b\x0c", true},
      {"no-break, ideographic and line separator", "\xc2\xa0\xe3\x80\x80\xe2\x80\xa8", true},
      {"next line", "\xc2\x85", true},
      {"zero width space is not white space", "\xe2\x80\x8b", false},
      {"text among spaces", "  {}  ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_blank(c.text), c.blank);
  }
}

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
      {"unfinished", "{", false},
      {"lone surrogate escape", "\"\\ud800\"", false},
      {"as deep as allowed", nest(max_json_depth), true},
      {"one level deeper", nest(max_json_depth + 1), false},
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

}  // namespace
}  // namespace lumaret::mcp
