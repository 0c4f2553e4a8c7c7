// The RAW helper's request grammar and number formats.
#include "lumaret-raw-helper/request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumaret::test {
namespace {

using raw::Request;

TEST(RawRequest, LongSideFieldFallsBackTo2560) {
  struct Case {
    const char* field;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"2560", 2560},       {"+1024", 1024}, {"0", 0},          {"4294967295", 4294967295u}, {"007", 7},
      {"", 2560},           {"+", 2560},     {"-1024", 2560},   {"-0", 2560},                {"1e3", 2560},
      {"big", 2560},        {"99999999999", 2560}, {"4294967296", 2560}, {" 1024", 2560}, {"1024 ", 2560},
      {"++1", 2560},        {"1.5", 2560},   {"0x10", 2560},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(raw::parse_long_side(c.field), c.expected);
  }
}

TEST(RawRequest, FieldsAndPaths) {
  EXPECT_FALSE(raw::parse_request(""));
  EXPECT_FALSE(raw::parse_request("2560 /pics/a.raw"));

  const auto kelvin = raw::parse_request("kelvin\t/pics/a b.raw");
  ASSERT_TRUE(kelvin);
  EXPECT_EQ(kelvin->kind, Request::Kind::Kelvin);
  EXPECT_EQ(kelvin->path, "/pics/a b.raw");

  // Only the first TAB splits; the path keeps the rest as it stands.
  const auto untouched = raw::parse_request("untouched\t /pics/a\tb.raw ");
  ASSERT_TRUE(untouched);
  EXPECT_EQ(untouched->kind, Request::Kind::Untouched);
  EXPECT_EQ(untouched->max_long_side, 4294967295u);
  EXPECT_EQ(untouched->path, " /pics/a\tb.raw ");

  // Whole-field matches: these are sizes, so 2560.
  for (const char* line : {"\t/p", "kelvins\t/p", "Kelvin\t/p", "untouched \t/p"}) {
    SCOPED_TRACE(line);
    const auto sized = raw::parse_request(line);
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->kind, Request::Kind::Sized);
    EXPECT_EQ(sized->max_long_side, 2560u);
    EXPECT_EQ(sized->path, "/p");
  }
  const auto empty_path = raw::parse_request("1024\t");
  ASSERT_TRUE(empty_path);
  EXPECT_EQ(empty_path->max_long_side, 1024u);
  EXPECT_EQ(empty_path->path, "");
}

TEST(RawRequest, RegionKeepsTheTokensThatAreNumbers) {
  struct Case {
    const char* field;
    std::optional<std::array<double, 4>> expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"region 0 0 1 1", std::array{0.0, 0.0, 1.0, 1.0}},
      {"region 0.5 0.5 abc 0.5 0.5", std::array{0.5, 0.5, 0.5, 0.5}},
      {"region   .25\v+0.5 1e-1 -2.", std::array{0.25, 0.5, 0.1, -2.0}},
      {"regionx 1 2 3 4", std::array{1.0, 2.0, 3.0, 4.0}},
      {"region1 2 3 4", std::array{1.0, 2.0, 3.0, 4.0}},
      {"region inf 0 1 INFINITY", std::array{inf, 0.0, 1.0, inf}},
      {"region 0.5 0.5", std::nullopt},
      {"region 1 2 3 4 5", std::nullopt},
      {"region 1,2 3 4 5", std::nullopt},
      {"region 0x1 2 3 4", std::nullopt},
      {"region", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const auto request = raw::parse_request(std::string(c.field) + "\t/p.raw");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->kind, Request::Kind::Region);
    EXPECT_EQ(request->max_long_side, 4294967295u);
    ASSERT_EQ(request->region.has_value(), c.expected.has_value());
    if (!c.expected) continue;
    EXPECT_EQ(request->region->x, (*c.expected)[0]);
    EXPECT_EQ(request->region->y, (*c.expected)[1]);
    EXPECT_EQ(request->region->width, (*c.expected)[2]);
    EXPECT_EQ(request->region->height, (*c.expected)[3]);
  }
  // "nan" reads as a number too.
  const auto with_nan = raw::parse_request("region nan 0 1 1\t/p.raw");
  ASSERT_TRUE(with_nan && with_nan->region);
  EXPECT_TRUE(std::isnan(with_nan->region->x));
}

TEST(RawRequest, TemperaturesAreShortestRoundTripDecimalsWithoutExponent) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {5003.7f, "5003.7"}, {5000.0f, "5000"}, {-12.25f, "-12.25"}, {0.1f, "0.1"},
      {1e10f, "10000000000"}, {1.5e-7f, "0.00000015"}, {6502.0825f, "6502.0825"}, {16777217.0f, "16777216"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto text = raw::shortest_decimal(c.value);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), c.value);
  }
}

}  // namespace
}  // namespace lumaret::test
