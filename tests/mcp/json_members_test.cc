// Members read straight from the text: what the scan finds, and that it
// never takes a text the parser would refuse or read a value differently.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lumaret-mcp/json_members.h"
#include "lumaret-mcp/json_text.h"

namespace lumaret::mcp {
namespace {

constexpr std::array<std::string_view, 3> kNames = {"id", "method", "params"};

TEST(JsonMembers, FindsTheNamedMembersOrIsNotSure) {
  struct Found {
    const char* id;  // nullptr: absent
    bool id_compact;
    const char* params;
    bool params_compact;
  };
  const struct {
    const char* name;
    std::string text;
    std::optional<Found> found;  // nothing: not sure
  } cases[] = {
      {"compact", R"({"id":7,"method":"m","params":{"a":[1,-2,"x"],"b":null}})", Found{"7", true, R"({"a":[1,-2,"x"],"b":null})", true}},
      {"any order, white space between members", " {\"params\" : {}, \"id\":\t\"7\"}\r\n", Found{R"("7")", true, "{}", true}},
      {"absent members", R"({"other":[{"id":1}]})", Found{nullptr, false, nullptr, false}},
      {"white space inside a value", R"({"id":[1, 2],"params":{ }})", Found{"[1, 2]", false, "{ }", false}},
      {"members out of order", R"({"params":{"b":1,"a":2}})", Found{nullptr, false, R"({"b":1,"a":2})", false}},
      {"a repeated member inside a value", R"({"params":{"a":1,"a":2}})", Found{nullptr, false, R"({"a":1,"a":2})", false}},
      {"an escaped name inside a value", R"({"params":{"\n":1}})", Found{nullptr, false, R"({"\n":1})", false}},
      {"escapes the serializer writes", R"({"id":"q\"b\\n\nt\tr\rf\fb\b"})", Found{R"("q\"b\\n\nt\tr\rf\fb\b")", true, nullptr, false}},
      {"non-ASCII text", "{\"id\":\"\xc3\xa9\xe2\x98\x83\"}", Found{"\"\xc3\xa9\xe2\x98\x83\"", true, nullptr, false}},
      {"an escaped name never matches", R"({"i\td":1})", Found{nullptr, false, nullptr, false}},
      {"18 digits", R"({"id":-999999999999999999})", Found{"-999999999999999999", true, nullptr, false}},
      {"a wanted name twice", R"({"id":1,"id":2})", std::nullopt},
      {"a float", R"({"id":1.5})", std::nullopt},
      {"an exponent", R"({"id":1e2})", std::nullopt},
      {"minus zero", R"({"id":-0})", std::nullopt},
      {"19 digits", R"({"id":1000000000000000000})", std::nullopt},
      {"a \\u escape", R"({"id":"\u0041"})", std::nullopt},
      {"an escaped slash", R"({"id":"a\/b"})", std::nullopt},
      {"not an object", R"([{"id":1}])", std::nullopt},
      {"a leading zero", R"({"id":01})", std::nullopt},
      {"a control character in a string", "{\"id\":\"a\tb\"}", std::nullopt},
      {"a NUL byte", std::string("{\"id\":1}\0", 9), std::nullopt},
      {"text after the object", R"({"id":1} {})", std::nullopt},
      {"a trailing comma", R"({"id":1,})", std::nullopt},
      {"unfinished", R"({"id":[1,2)", std::nullopt},
      {"a bare word", R"({"id":nul})", std::nullopt},
      {"deep nesting", "{\"id\":" + std::string(100, '[') + std::string(100, ']') + "}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<MemberText, 3> found;
    const bool sure = find_members(c.text, kNames, found);
    ASSERT_EQ(sure, c.found.has_value());
    if (!sure) continue;
    EXPECT_EQ(found[0].text, c.found->id ? c.found->id : "");
    EXPECT_EQ(found[0].compact, c.found->id_compact);
    EXPECT_EQ(found[2].text, c.found->params ? c.found->params : "");
    EXPECT_EQ(found[2].compact, c.found->params_compact);
  }
}

// Random objects written the way hosts write them (members in any order,
// white space, escapes the serializer would not choose), some of them
// damaged: whatever the scan takes, the parser takes too, with the same
// members, and a value called compact is what the serializer writes for it.
class Writer {
 public:
  explicit Writer(unsigned seed) : random_(seed) {}

  std::string object(int depth) {
    std::vector<std::string> members;
    const int count = pick(5);
    for (int i = 0; i < count; ++i) {
      const std::string name = depth == 0 && pick(2) ? std::string(kNames[pick(3)]) : key();
      members.push_back(string(name) + space() + ":" + space() + value(depth + 1));
    }
    // Tidy text has its members in the serializer's order, which only
    // repeated or escaped names then break.
    if (tidy_) std::sort(members.begin(), members.end());
    else std::shuffle(members.begin(), members.end(), random_);
    std::string text = "{" + space();
    for (std::size_t i = 0; i < members.size(); ++i) text += (i ? "," + space() : "") + members[i] + space();
    return text + "}";
  }

  std::string damage(std::string text) {
    if (text.empty()) return text;
    const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
    switch (pick(3)) {
      case 0: return text.substr(0, at);
      case 1: return text.erase(at, 1);
      default: return text.insert(at, 1, "{}[],:\"\\ 0-e.tx"[pick(16)]);
    }
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  // Whether the next objects come without white space, members sorted.
  void tidy(bool on) { tidy_ = on; }

 private:
  std::string space() {
    if (tidy_) return "";
    static constexpr const char* kSpace[] = {"", "", "", "", " ", "\t", "\r\n "};
    return kSpace[pick(7)];
  }

  std::string key() {
    static constexpr const char* kKeys[] = {"a", "b", "B", "ab", "aB", "", "\xc3\xa9", "a\nb", "id2", "z"};
    return kKeys[pick(10)];
  }

  // A JSON string for `text`: the serializer's own escapes, or now and
  // then ones it would not write.
  std::string string(const std::string& text) {
    std::string written = compact(Json(text));
    if (pick(6) == 0 && !text.empty()) written.insert(1, "\\u0041");
    if (pick(8) == 0) written.insert(1, "\\/");
    return written;
  }

  std::string value(int depth) {
    static constexpr const char* kNumbers[] = {"0", "-0", "7", "-12", "1.5", "2e3", "1E-2", "-0.0",
                                               "999999999999999999", "-999999999999999999",
                                               "9223372036854775808", "18446744073709551616", "1e400"};
    switch (depth > 4 ? pick(4) : pick(6)) {
      case 0: return kNumbers[pick(13)];
      case 1: return string(key() + (pick(2) ? "\"\\\t\x01" : ""));
      case 2: return std::array{"true", "false", "null"}[pick(3)];
      case 3: return "\"" + key() + "\"";
      case 4: return object(depth);
      default: {
        std::string text = "[" + space();
        const int count = pick(4);
        for (int i = 0; i < count; ++i) text += (i ? "," : "") + value(depth + 1) + space();
        return text + "]";
      }
    }
  }

  std::mt19937 random_;
  bool tidy_ = false;
};

TEST(JsonMembers, WhatTheScanTakesTheParserTakesAlike) {
  Writer writer(20260518);
  int taken = 0, compact_values = 0;
  for (int i = 0; i < 20000; ++i) {
    writer.tidy(i % 2 == 0);
    std::string text = writer.object(0);
    if (writer.pick(3) == 0) text = writer.damage(std::move(text));
    // As on both wires, only well-formed text reaches the scan.
    if (!is_utf8(text)) continue;
    std::array<MemberText, 3> found;
    if (!find_members(text, kNames, found)) continue;
    ++taken;
    SCOPED_TRACE(text);
    const auto value = parse_json(text);
    ASSERT_TRUE(value && value->is_object());
    for (std::size_t n = 0; n < kNames.size(); ++n) {
      const auto member = value->find(kNames[n]);
      ASSERT_EQ(found[n].text.empty(), member == value->end()) << kNames[n];
      if (found[n].text.empty()) continue;
      const auto alone = parse_json(found[n].text);
      ASSERT_TRUE(alone) << kNames[n];
      EXPECT_EQ(*alone, *member) << kNames[n];
      if (found[n].compact) {
        ++compact_values;
        EXPECT_EQ(found[n].text, compact(*member)) << kNames[n];
      }
    }
  }
  // The generator reaches both sides of the scan.
  EXPECT_GT(taken, 1000);
  EXPECT_GT(compact_values, 1000);
}

}  // namespace
}  // namespace lumaret::mcp
