// The "depth" requests through the helper, on a generated model, alone and
// taking turns with "faces".
#include <gtest/gtest.h>

#include <string>

#include "lumaret-ai/analysis/depth.h"
#include "lumaret-ai/analysis/yunet.h"
#include "tests/ai/analysis_support.h"

namespace lumaret::ai {
namespace {

using test::astronaut;
using test::fixture;
using test::kYunet;

TEST(DepthRequest, ReadinessAndTheMap) {
  test::SeededModels models;
  auto helper = models.helper();
  helper.send("depth-ready");
  EXPECT_EQ(helper.read_line(), "ok 0");
  models.add("depth_sum.onnx", "depth_anything_v2_small.onnx");
  helper.send("depth-ready");
  EXPECT_EQ(helper.read_line(), "ok 1");
  // Red on the left, blue on the right: the sum of normalised planes is lower for red.
  std::vector<std::uint8_t> picture(depth::kPictureBytes, 0);
  for (std::size_t i = 0; i < depth::kMapSize; ++i) picture[3 * i + (i % depth::kSide < depth::kSide / 2 ? 0 : 2)] = 255;
  helper.send("depth");
  helper.write(picture);
  ASSERT_EQ(helper.read_line(), "ok");
  const auto map = helper.read_bytes(depth::kMapSize);
  ASSERT_EQ(map.size(), depth::kMapSize);
  EXPECT_EQ(map[0], 0);
  EXPECT_EQ(map[depth::kMapSize - 1], 255);
  helper.send("depth-ready");
  EXPECT_EQ(helper.read_line(), "ok 1");
  EXPECT_EQ(helper.wait(), 0);
}

// Faces and depth convert their pictures into one shared model input as they
// arrive; taking turns, each must still answer as its model does alone.
TEST(DepthRequest, TakesTurnsWithFacesOnOneHelper) {
  test::SeededModels models;
  models.add(kYunet, kYunet);
  models.add("depth_sum.onnx", "depth_anything_v2_small.onnx");
  std::vector<std::uint8_t> picture(depth::kPictureBytes);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>((i * 7919) >> 5);
  auto estimator = depth::Estimator::open_at(fixture("depth_sum.onnx"));
  ASSERT_TRUE(estimator);
  const auto map = estimator->estimate(picture);
  ASSERT_TRUE(map);
  auto detector = yunet::Detector::open_at(LUMARET_SOURCE_DIR "/tests/data/faces/" + kYunet);
  ASSERT_TRUE(detector);
  const auto faces = yunet::to_floats(*detector->detect(astronaut()));

  auto helper = models.helper();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    helper.send("faces");
    helper.write(astronaut());
    ASSERT_EQ(helper.read_line(), "ok 1");
    EXPECT_EQ(helper.read_floats(yunet::kFaceFloats), faces);
    helper.send("depth");
    helper.write(picture);
    ASSERT_EQ(helper.read_line(), "ok");
    EXPECT_EQ(helper.read_bytes(depth::kMapSize), *map);
  }
  EXPECT_EQ(helper.wait(), 0);
}

}  // namespace
}  // namespace lumaret::ai
