// Well-formed UTF-8, its lossy repair, and Unicode white space.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "lumaret-core/utf8.h"

namespace lumaret {
namespace {

TEST(Utf8, IsCheckedStrictly) {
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
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
}

TEST(Utf8, BlankMeansUnicodeWhiteSpaceOnly) {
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

TEST(Utf8, EachIllFormedSubpartBecomesOneReplacement) {
  const std::string bad = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string bytes;
    std::size_t valid_prefix;
    std::string lossy;
  } cases[] = {
      {"well-formed", "caf\xc3\xa9", 5, "caf\xc3\xa9"},
      {"lone Latin-1 byte", "caf\xe9!", 3, "caf" + bad + "!"},
      // E0 needs A0..BF next, so E0 80 is two subparts, not one.
      {"overlong three-byte start", "\xe0\x80\x80", 0, bad + bad + bad},
      {"truncated three-byte sequence", "a\xe2\x80", 1, "a" + bad},
      {"truncated four-byte sequence, then text", "\xf0\x9f\x93z", 0, bad + "z"},
      {"surrogate", "\xed\xa0\x80", 0, bad + bad + bad},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 0, bad + bad + bad + bad},
      {"invalid lead bytes", "\xc0\xff", 0, bad + bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid_utf8_prefix(c.bytes), c.valid_prefix);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  }
}

TEST(Utf8, WhiteSpaceIsTrimmedAndSplitOn) {
  const struct {
    const char* name;
    std::string text;
    std::string trimmed;
    std::vector<std::string> pieces;
  } cases[] = {
      {"empty", "", "", {}},
      {"only white space", " \t\xe3\x80\x80\n", "", {}},
      {"ASCII", "  sam-encode 3 4 \r\n", "sam-encode 3 4", {"sam-encode", "3", "4"}},
      {"no-break space and line separator between words", "a\xc2\xa0" "b\xe2\x80\xa8\xe2\x80\xa8" "c",
       "a\xc2\xa0" "b\xe2\x80\xa8\xe2\x80\xa8" "c",
       {"a", "b", "c"}},
      {"zero width space is part of a word", "\xe2\x80\x8b x", "\xe2\x80\x8b x", {"\xe2\x80\x8b", "x"}},
      {"non-ASCII at both ends", "\xc3\xa9t\xc3\xa9\xc2\x85", "\xc3\xa9t\xc3\xa9", {"\xc3\xa9t\xc3\xa9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
    const auto pieces = split_white_space(c.text);
    EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces);
  }
}

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
  for (const char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680', U'\u2000',
                           U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<std::uint32_t>(c);
  }
  for (const char32_t c : {U'a', U'\u200b', U'\u180e', U'\ufeff', char32_t{0}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<std::uint32_t>(c);
  }
}

// ASCII is answered without ICU: the answer must still be ICU's.
TEST(Utf8, AsciiWhiteSpaceAgreesWithIcu) {
  for (char32_t c = 0; c < 0x80; ++c)
    EXPECT_EQ(is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c))))
        << static_cast<std::uint32_t>(c);
}

}  // namespace
}  // namespace lumaret
