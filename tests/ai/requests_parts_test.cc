// The "parts" requests through the helper, on generated models.
#include <gtest/gtest.h>

#include <vector>

#include "lumaret-ai/analysis/parts.h"
#include "tests/ai/analysis_support.h"

namespace lumaret::ai {
namespace {


TEST(PartsRequest, ReadinessTheMapAndAWrongModel) {
  std::vector<std::uint8_t> picture(parts::kPictureBytes);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 255 : 51);

  test::SeededModels wrong;
  wrong.add("parts_5.onnx", "selfie_multiclass_256x256.onnx");
  auto helper = wrong.helper();
  helper.send("parts-ready");
  EXPECT_EQ(helper.read_line(), "ok 1");
  for (int i = 0; i < 2; ++i) {
    helper.send("parts");
    helper.write(picture);
    EXPECT_EQ(helper.read_line(), "err " + wrong.path("selfie_multiclass_256x256.onnx").string() +
                                      " is not a model this helper can run (parts model returned 327680 values); "
                                      "delete it and install it again");
  }
  EXPECT_EQ(helper.wait(), 0);

  test::SeededModels good;
  auto second = good.helper();
  second.send("parts-ready");
  EXPECT_EQ(second.read_line(), "ok 0");
  good.add("parts_probe.onnx", "selfie_multiclass_256x256.onnx");
  second.send("parts");
  second.write(picture);
  ASSERT_EQ(second.read_line(), "ok");
  const auto map = second.read_bytes(parts::kMapSize);
  ASSERT_EQ(map.size(), parts::kMapSize);
  // (1, 0.2, 0.2), 0.5, 1 − 0.25, 1 + 0.25 clamped.
  EXPECT_EQ(std::vector<std::uint8_t>(map.end() - 6, map.end()), (std::vector<std::uint8_t>{255, 51, 51, 128, 191, 255}));
  EXPECT_EQ(second.wait(), 0);
}

}  // namespace
}  // namespace lumaret::ai
