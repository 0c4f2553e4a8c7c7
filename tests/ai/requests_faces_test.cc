// The "faces" and "embed" requests through the helper, as the editor sends
// them: models directories seeded with the real face detector or with a
// generated embedder.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lumaret-ai/analysis/face_embed.h"
#include "lumaret-ai/analysis/yunet.h"
#include "tests/ai/analysis_support.h"

namespace lumaret::ai {
namespace {

using test::astronaut;
using test::fixture;
using test::kYunet;
using test::read_bytes_of;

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

// LUMARET_LOG=debug shows how a model became a session: which copy, the
// recipe's options, the providers and the graph's tensors.
TEST(FacesRequest, TheDebugLogTellsHowTheSessionWasBuilt) {
  test::SeededModels models;
  models.add(kYunet, kYunet);
  auto env = models.env();
  env["LUMARET_LOG"] = "debug";
  test::PipeDriver helper(test::program_path("lumaret-ai-helper"), env);
  helper.send("faces");
  helper.write(astronaut());
  ASSERT_EQ(helper.read_line(), "ok 1");
  helper.read_floats(yunet::kFaceFloats);
  helper.close_input();
  EXPECT_EQ(helper.wait(), 0);
  const std::string& log = helper.stderr_text();
  for (const std::string& expected :
       {"[debug] " + kYunet + ": the session is built from the copy in place while its SHA-256 is computed",
        std::string("graph optimisation level 3 (layout)"), std::string("providers CPU"),
        std::string("[debug] input  input : tensor element type 1 shape [1, 3, 640, 640]"),
        "[debug] " + kYunet + ": the copy in place matched its digest; its session is used"})
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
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

}  // namespace
}  // namespace lumaret::ai
