// Portrait parts on generated models. The probe model gives, per pixel, the
// three input values, then 0.5, x − 0.25 and x + 0.25 (x the first value).
#include "lumaret-ai/analysis/parts.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/ai/analysis_support.h"

namespace lumaret::ai::parts {
namespace {

using test::fixture;

TEST(PartsQuantise, RoundsHalvesAwayFromZeroAndClamps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> scores = {0.5f, 0.0f, 1.0f, -0.2f, 1.7f, 0.5f / 255, 2.5f / 255, 1.5f / 255, nan, -nan,
                                     std::numeric_limits<float>::infinity(), -1e30f};
  EXPECT_EQ(quantise(scores), (std::vector<std::uint8_t>{128, 0, 255, 0, 255, 1, 3, 2, 0, 0, 255, 0}));
}

// Pixel (x, y) holds r = x, g = y, b = 255 − x.
std::vector<std::uint8_t> gradient() {
  std::vector<std::uint8_t> picture(kPictureBytes);
  for (std::size_t y = 0; y < kSide; ++y)
    for (std::size_t x = 0; x < kSide; ++x) {
      auto* p = &picture[3 * (y * kSide + x)];
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = static_cast<std::uint8_t>(255 - x);
    }
  return picture;
}

std::vector<std::uint8_t> scores_at(const std::vector<std::uint8_t>& map, std::size_t x, std::size_t y) {
  const auto first = map.begin() + static_cast<std::ptrdiff_t>(6 * (y * kSide + x));
  return {first, first + 6};
}

TEST(PartsParser, InterleavedInputScaledAndScoresAsBytes) {
  auto parser = Parser::open_at(fixture("parts_probe.onnx"));
  ASSERT_TRUE(parser) << parser.error().message();
  auto map = parser->parse(gradient());
  ASSERT_TRUE(map) << map.error().message();
  ASSERT_EQ(map->size(), kMapSize);
  struct Case {
    std::size_t x, y;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      {0, 0, {0, 0, 255, 128, 0, 64}},         // x − 0.25 under 0; 63.75 rounds up
      {255, 7, {255, 7, 0, 128, 191, 255}},    // x + 0.25 over 1
      {128, 200, {128, 200, 127, 128, 64, 192}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    EXPECT_EQ(scores_at(*map, c.x, c.y), c.expected);
  }
}

TEST(PartsParser, FaultsOfPicturesAndModels) {
  auto parser = Parser::open_at(fixture("parts_probe.onnx"));
  ASSERT_TRUE(parser);
  auto wrong = parser->parse(std::vector<std::uint8_t>(kPictureBytes + 1));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "picture must be 256×256 RGB");

  // An output of another element type is found when the model opens, with
  // the words the run would have used.
  struct Case {
    const char* model;
    bool fails_at_open;
    const char* message;
  };
  // Five classes per pixel is a plausible shape, but not this model's.
  for (const auto& c : {Case{"parts_5.onnx", false, "parts model returned 327680 values"},
                        Case{"parts_int.onnx", true, "parts output"}}) {
    SCOPED_TRACE(c.model);
    auto broken = Parser::open_at(fixture(c.model));
    if (c.fails_at_open) {
      ASSERT_FALSE(broken);
      EXPECT_EQ(broken.error().message(), c.message);
      continue;
    }
    ASSERT_TRUE(broken) << broken.error().message();
    auto map = broken->parse(gradient());
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error().message(), c.message);
  }
}

}  // namespace
}  // namespace lumaret::ai::parts
