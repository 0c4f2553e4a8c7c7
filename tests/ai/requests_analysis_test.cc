// The analysis requests through the helper, as the editor sends them: models
// directories seeded with the real face detector or with generated models.
#include "lumaret-ai/requests/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lumaret-ai/analysis/depth.h"
#include "lumaret-ai/analysis/face_embed.h"
#include "lumaret-ai/analysis/parts.h"
#include "lumaret-ai/analysis/yunet.h"
#include "tests/ai/analysis_support.h"

namespace lumaret::ai {
namespace {

using test::fixture;
using test::read_bytes_of;

const std::string kYunet = "face_detection_yunet_2023mar.onnx";

std::vector<std::uint8_t> astronaut() { return read_bytes_of(fixture("skimage_astronaut_640.rgb")); }

TEST(FacesRequest, RepliesCountThenFloats) {
  test::SeededModels models;
  models.add(kYunet, kYunet);
  auto helper = models.helper();
  helper.send("faces");
  helper.write(astronaut());
  ASSERT_EQ(helper.read_line(), "ok 1");
  const auto floats = helper.read_floats(yunet::kFaceFloats);
  auto detector = yunet::Detector::open_at(LUMARET_SOURCE_DIR "/tests/data/faces/" + kYunet);
  ASSERT_TRUE(detector);
  EXPECT_EQ(floats, yunet::to_floats(*detector->detect(astronaut())));

  helper.send("faces");
  helper.write(read_bytes_of(fixture("skimage_coffee_640.rgb")));
  EXPECT_EQ(helper.read_line(), "ok 0");
  // "ok 0" carried no bytes: the next reply line follows at once.
  helper.send("faces");
  helper.write(std::vector<std::uint8_t>(yunet::kPictureBytes, 0));
  EXPECT_EQ(helper.read_line(), "ok 0");
  EXPECT_EQ(helper.wait(), 0);
}

TEST(FacesRequest, AFailedOpenIsRetriedByTheNextRequest) {
  test::SeededModels models;
  models.add(kYunet, kYunet, /*copy=*/false);
  auto helper = models.helper();
  helper.send("faces");
  helper.write(astronaut());
  auto first = helper.read_line();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->starts_with("err ")) << *first;
  // The model arrives; the same process now opens it.
  models.add(kYunet, kYunet);
  helper.send("faces");
  helper.write(astronaut());
  ASSERT_EQ(helper.read_line(), "ok 1");
  EXPECT_EQ(helper.read_floats(yunet::kFaceFloats).size(), yunet::kFaceFloats);
  EXPECT_EQ(helper.wait(), 0);
}

std::vector<std::uint8_t> crop_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> crop(kCropBytes);
  for (std::size_t i = 0; i < crop.size(); i += 3) crop[i] = r, crop[i + 1] = g, crop[i + 2] = b;
  return crop;
}

// The probe model's raw embedding: the planes' means, then 100.
TEST(EmbedRequest, RepliesOneVectorPerCrop) {
  test::SeededModels models;
  models.add("sface_probe.onnx", "face_recognition_sface_2021dec.onnx");
  auto helper = models.helper();
  helper.send("embed 0");
  EXPECT_EQ(helper.read_line(), "ok");
  helper.send("embed +2");
  helper.write(crop_of(0, 0, 0));
  helper.write(crop_of(30, 40, 0));
  ASSERT_EQ(helper.read_line(), "ok");
  const auto floats = helper.read_floats(2 * kEmbeddingSize);
  ASSERT_EQ(floats.size(), 2 * kEmbeddingSize);
  EXPECT_EQ(floats[3], 1.0f);  // raw (0, 0, 0, 100)
  EXPECT_NEAR(floats[kEmbeddingSize + 0], 30 / std::sqrt(12500.0f), 1e-6);
  EXPECT_NEAR(floats[kEmbeddingSize + 1], 40 / std::sqrt(12500.0f), 1e-6);
  helper.send("embed x");
  EXPECT_EQ(helper.read_line(), "err unknown request");
  EXPECT_EQ(helper.wait(), 0);
}

// 'embed 0' opens the embedder: without the model it fails, and the next
// request tries again.
TEST(EmbedRequest, EvenNoCropsOpenTheModel) {
  test::SeededModels models;
  models.add("sface_probe.onnx", "face_recognition_sface_2021dec.onnx", /*copy=*/false);
  auto helper = models.helper();
  helper.send("embed 0");
  auto first = helper.read_line();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->starts_with("err ")) << *first;
  models.add("sface_probe.onnx", "face_recognition_sface_2021dec.onnx");
  helper.send("embed 0");
  EXPECT_EQ(helper.read_line(), "ok");
  EXPECT_EQ(helper.wait(), 0);
}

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
    EXPECT_EQ(helper.read_line(), "err parts model returned 327680 values");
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
