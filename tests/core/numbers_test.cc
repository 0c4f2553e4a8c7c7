// The number forms shared by the helpers' request lines and the client's
// command line; each row names the caller whose rule it pins down.
#include "lumaret-core/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace lumaret::test {
namespace {

// Both parsers take the whole text or give nullopt. They part over a single leading plus:
// parse_unsigned reads "+1024" as 1024, parse_digits refuses it.
TEST(Numbers, UnsignedIntegers) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::uint32_t> digits;    // the client's options and reply values
    std::optional<std::uint32_t> unsigned_;  // counts, sizes and seeds in request lines
  };
  // 4294967295 is 2^32 - 1, the top of uint32_t; one more must give nullopt, not wrap round to 0.
  const Case cases[] = {
      {"plain", "2560", 2560, 2560},
      {"leading zeros", "007", 7, 7},
      {"largest", "4294967295", 4294967295u, 4294967295u},
      {"one past the largest", "4294967296", std::nullopt, std::nullopt},
      {"far past the largest", "99999999999999999999999", std::nullopt, std::nullopt},
      {"plus", "+1024", std::nullopt, 1024},
      {"plus alone", "+", std::nullopt, std::nullopt},
      {"two plus signs", "++1", std::nullopt, std::nullopt},
      {"minus", "-1", std::nullopt, std::nullopt},
      {"minus zero", "-0", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
      {"space before", " 1", std::nullopt, std::nullopt},
      {"space after", "1 ", std::nullopt, std::nullopt},
      {"plus then space", "+ 1", std::nullopt, std::nullopt},
      {"exponent", "1e3", std::nullopt, std::nullopt},
      {"fraction", "1.5", std::nullopt, std::nullopt},
      {"hexadecimal", "0x10", std::nullopt, std::nullopt},
      {"arabic-indic digit", "\xd9\xa1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Optionals are compared whole, so a refused text cannot pass for a parsed 0.
    EXPECT_EQ(core::parse_digits<std::uint32_t>(c.text), c.digits);
    EXPECT_EQ(core::parse_unsigned<std::uint32_t>(c.text), c.unsigned_);
  }
  // The limit follows the requested type: 2^64 - 1 still fits behind a plus, and one more is
  // refused.
  EXPECT_EQ(core::parse_unsigned<std::uint64_t>("+18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(core::parse_unsigned<std::uint64_t>("18446744073709551616"), std::nullopt);
}

// parse_finite refuses a leading plus, infinity and values outside the type's range, even ones too
// small. parse_decimal takes one plus and lets those values through: 1e999 becomes infinity and
// 1e-999 becomes 0.
TEST(Numbers, FiniteAndDecimalReals) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    const char* text;
    std::optional<double> finite;   // the client's options and points
    std::optional<double> decimal;  // request lines: region tokens, the expand strength
  };
  const Case cases[] = {
      {"plain", "0.5", 0.5, 0.5},
      {"no leading digit", ".25", 0.25, 0.25},
      {"trailing point", "-2.", -2.0, -2.0},
      {"exponent", "1e-1", 0.1, 0.1},
      {"plus", "+0.5", std::nullopt, 0.5},
      {"plus then minus", "+-0.5", std::nullopt, std::nullopt},
      {"minus then plus", "-+0.5", std::nullopt, std::nullopt},
      {"infinity", "inf", std::nullopt, inf},
      {"too large", "1e999", std::nullopt, inf},
      {"too small", "1e-999", std::nullopt, 0.0},
      {"hexadecimal", "0x1", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
      {"space after", "1 ", std::nullopt, std::nullopt},
      {"comma", "1,5", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact equality holds for 1e-1 against 0.1 because both round to the same nearest double.
    EXPECT_EQ(core::parse_finite<double>(c.text), c.finite);
    EXPECT_EQ(core::parse_decimal<double>(c.text), c.decimal);
  }
  // 1e39 fits a double but exceeds the largest float, about 3.4e38, so the range checked is that
  // of the requested type.
  EXPECT_EQ(core::parse_finite<float>("1e39"), std::nullopt);
  EXPECT_EQ(core::parse_decimal<float>("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(core::parse_finite<double>("nan"), std::nullopt);
  // NaN differs even from itself, so EXPECT_EQ could not match it. value_or(0) makes a refusal
  // fail here, as 0 is not NaN.
  EXPECT_TRUE(std::isnan(core::parse_decimal<double>("nan").value_or(0)));
}

}  // namespace
}  // namespace lumaret::test
