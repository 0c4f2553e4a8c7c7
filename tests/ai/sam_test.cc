// Segmentation: the choice among candidate masks, logits to bytes, the
// output checks, and the decoder on the generated package (an encoder that
// measures brightness, a decoder that draws discs around the first point;
// see tests/fixtures/make_packages.py).
#include "lumaret-ai/analysis/sam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumaret-ai/packages/dtmodel.h"

namespace lumaret::ai {
namespace {

using sam::MaskPrediction;
using sam::PromptPoint;
using sam::TensorView;

const std::string kPackage = LUMARET_FIXTURES_DIR "/packages/mask-object-sam21-small.dtmodel";

// Three S × S candidates whose first `areas[k]` logits are positive.
MaskPrediction prediction(std::uint32_t side, std::array<float, 3> iou, std::array<std::size_t, 3> areas) {
  MaskPrediction p;
  p.size = side;
  p.iou = iou;
  const std::size_t frame = std::size_t{side} * side;
  p.masks.assign(3 * frame, -1.0f);
  for (std::size_t k = 0; k < 3; ++k) std::fill_n(p.masks.begin() + k * frame, areas[k], 1.0f);
  return p;
}

TEST(MaskPrediction, BestAndWholeChooseAsTheEditorExpects) {
  struct Case {
    const char* name;
    std::array<float, 3> iou;
    std::array<std::size_t, 3> areas;  // of 100 × 100
    std::size_t best, whole;
  };
  const Case cases[] = {
      {"ties go low", {0.9f, 0.9f, 0.9f}, {10, 20, 30}, 0, 2},
      {"later strictly higher", {0.5f, 0.7f, 0.7f}, {10, 20, 30}, 1, 2},
      {"score and quarter both reject 2", {0.95f, 0.6f, 0.4f}, {500, 2000, 9000}, 0, 1},
      {"quarter rejects a confident 2", {0.95f, 0.6f, 0.9f}, {500, 2000, 2501}, 0, 1},
      {"exactly a quarter is allowed", {0.95f, 0.6f, 0.9f}, {500, 2000, 2500}, 0, 2},
      {"score just under one half", {0.95f, 0.49f, 0.4f}, {500, 2000, 9000}, 0, 0},
      {"a big best stays", {0.1f, 0.2f, 0.99f}, {500, 2000, 9000}, 2, 2},
      {"equal area is not larger", {0.6f, 0.9f, 0.6f}, {700, 700, 700}, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = prediction(100, c.iou, c.areas);
    EXPECT_EQ(p.best(), c.best);
    EXPECT_EQ(p.whole(), c.whole);
  }
}

TEST(MaskBytes, RoundedSigmoid) {
  const float logits[] = {0.0f, 1e9f, -1e9f, 100.0f, -100.0f, 0.00392f, -0.0141f, std::nanf("")};
  const std::uint8_t expected[] = {128, 255, 0, 255, 0, 128, 127, 0};
  EXPECT_EQ(sam::mask_bytes(logits), std::vector<std::uint8_t>(std::begin(expected), std::end(expected)));
  // Long runs go through blocks, with and without logits near the edge of
  // the range; each must give the same bytes as the values alone.
  std::vector<float> runs(64, -100.0f);
  std::vector<std::uint8_t> want(64, 0);
  for (std::size_t i = 0; i < std::size(logits); ++i) {
    runs.push_back(logits[i]);
    want.push_back(expected[i]);
  }
  runs.resize(128, std::numeric_limits<float>::infinity());
  want.resize(128, 255);
  EXPECT_EQ(sam::mask_bytes(runs), want);
}

TEST(MaskBytes, AgreeWithTheFormulaEverywhere) {
  // Dense over the range where bytes change, and past both ends.
  std::vector<float> logits;
  for (float v = -9.0f; v <= 9.0f; v += 0.00037f) logits.push_back(v);
  // And the few floats on each side of every byte's boundary, where a table
  // that is off by one float shows. Not 128's, at 0, where the formula in
  // long double rounds tiny negative logits to exactly half.
  for (int k = 1; k <= 255; ++k) {
    if (k == 128) continue;
    float v = static_cast<float>(std::log((k - 0.5L) / (255.5L - k)));
    for (int step = 0; step < 4; ++step) v = std::nextafter(v, -INFINITY);
    for (int step = 0; step < 9; ++step, v = std::nextafter(v, INFINITY)) logits.push_back(v);
  }
  const auto bytes = sam::mask_bytes(logits);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < logits.size(); ++i) {
    const long double level = 255.0L / (1.0L + std::exp(-static_cast<long double>(logits[i])));
    differ += bytes[i] != static_cast<std::uint8_t>(std::floor(level + 0.5L));
  }
  EXPECT_EQ(differ, 0u);
}

TEST(Take, ChecksNamesCountsAndSquareShapes) {
  std::vector<float> six(6, 1.0f), twelve(12, 2.0f);
  const std::vector<TensorView> outputs{
      {"iou_predictions", {3, 2}, six, std::nullopt},
      {"masks", {1, 3, 2, 2}, twelve, std::nullopt},
      {"ints", {1}, {}, Error("output has element type 7, expected float")},
  };
  const std::int64_t one_by_six[] = {1, 6};
  auto taken = sam::take(outputs, "iou_predictions", one_by_six);  // only the count matters
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, six);
  const std::int64_t one_by_three[] = {1, 3};
  EXPECT_EQ(sam::take(outputs, "iou_predictions", one_by_three).error().message(),
            "iou_predictions: shape [3, 2] does not match expected [1, 3]");
  EXPECT_EQ(sam::take(outputs, "scores", one_by_three).error().message(), "model has no output scores");
  EXPECT_EQ(sam::take(outputs, "ints", one_by_three).error().root(), "output has element type 7, expected float");

  auto square = sam::take_square(outputs);
  ASSERT_TRUE(square);
  EXPECT_EQ(square->first, 2u);
  EXPECT_EQ(square->second, twelve);
  struct Case {
    const char* name;
    std::vector<std::int64_t> shape;
    std::size_t values;
    const char* message;
  };
  const Case cases[] = {
      {"not square", {1, 3, 2, 3}, 18, "masks: unexpected shape [1, 3, 2, 3], want [1, 3, S, S]"},
      {"two candidates", {1, 2, 2, 2}, 8, "masks: unexpected shape [1, 2, 2, 2], want [1, 3, S, S]"},
      {"three dims", {3, 2, 2}, 12, "masks: unexpected shape [3, 2, 2], want [1, 3, S, S]"},
      {"empty", {1, 3, 0, 0}, 0, "masks: unexpected shape [1, 3, 0, 0], want [1, 3, S, S]"},
  };
  std::vector<float> values(18);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TensorView> one{{"masks", c.shape, std::span(values).first(c.values), std::nullopt}};
    EXPECT_EQ(sam::take_square(one).error().message(), c.message);
  }
  EXPECT_EQ(sam::take_square(std::span(outputs).first(1)).error().message(), "model has no output masks");
}

TEST(Preprocess, NormalisesPerChannelIntoPlanes) {
  std::vector<std::uint8_t> rgb(5 * 3 * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 255, rgb[i + 1] = 0, rgb[i + 2] = 51;
  auto tensor = sam::preprocess(rgb, 5, 3);
  ASSERT_TRUE(tensor);
  ASSERT_EQ(tensor->size(), 3u * 1024 * 1024);
  const std::size_t plane = 1024 * 1024;
  for (std::size_t i : {std::size_t{0}, plane / 2 + 17, plane - 1}) {
    EXPECT_NEAR((*tensor)[i], (1.0 - 0.485) / 0.229, 1e-5);
    EXPECT_NEAR((*tensor)[plane + i], (0.0 - 0.456) / 0.224, 1e-5);
    EXPECT_NEAR((*tensor)[2 * plane + i], (0.2 - 0.406) / 0.225, 1e-5);
  }
}

// The generated decoder's low-resolution masks are its masks averaged over
// 4 × 4 squares. They are written into buffers that go back and forth
// between predictions, so each must hold its own prediction's values.
TEST(Decoder, LowResolutionMasksBelongToTheirOwnPrediction) {
  auto package = DtModel::open(kPackage);
  ASSERT_TRUE(package);
  auto encoder = sam::Encoder::open(package->graph("encoder").value(), true, {});
  auto decoder = sam::Decoder::open(package->graph("decoder").value());
  ASSERT_TRUE(encoder && decoder);
  auto embedding = encoder->encode(sam::preprocess(std::vector<std::uint8_t>(64 * 48 * 3, 90), 64, 48).value());
  ASSERT_TRUE(embedding);
  for (const PromptPoint point : {PromptPoint{200, 300, 1}, PromptPoint{900, 100, 1}, PromptPoint{500, 800, 1}}) {
    SCOPED_TRACE(point.x);
    auto predicted = decoder->predict(*embedding, std::span(&point, 1));
    ASSERT_TRUE(predicted) << predicted.error().message();
    ASSERT_EQ(predicted->size, 1024u);
    ASSERT_TRUE(predicted->low_res_masks);
    const auto& low = *predicted->low_res_masks;
    ASSERT_EQ(low.size(), 3u * 256 * 256);
    for (std::size_t k = 0; k < 3; ++k)
      for (std::size_t y = 0; y < 256; y += 15)
        for (std::size_t x = 0; x < 256; x += 15) {
          double sum = 0;
          for (std::size_t dy = 0; dy < 4; ++dy)
            for (std::size_t dx = 0; dx < 4; ++dx)
              sum += predicted->masks[k * 1024 * 1024 + (4 * y + dy) * 1024 + 4 * x + dx];
          ASSERT_NEAR(low[k * 256 * 256 + y * 256 + x], sum / 16, 1e-3 * (1 + std::abs(sum / 16)))
              << k << " " << x << " " << y;
        }
    decoder->recycle(std::move(*predicted));
  }
}

// A decoder whose graph leaves the masks' shapes open has its outputs
// allocated by the runtime at first; the shapes that run showed are then
// written in place. Every prediction, the first and the later, one point or
// several, is the one the decoder that states its shapes gives.
TEST(Decoder, OpenMaskShapesLearnedFromARunGiveTheSamePredictions) {
  auto stated = DtModel::open(kPackage);
  auto open = DtModel::open(LUMARET_FIXTURES_DIR "/packages/sam-open-shapes.dtmodel");
  ASSERT_TRUE(stated && open);
  auto encoder = sam::Encoder::open(stated->graph("encoder").value(), true, {});
  auto a = sam::Decoder::open(stated->graph("decoder").value());
  auto b = sam::Decoder::open(open->graph("decoder").value());
  ASSERT_TRUE(encoder && a && b);
  auto embedding = encoder->encode(sam::preprocess(std::vector<std::uint8_t>(64 * 48 * 3, 90), 64, 48).value());
  ASSERT_TRUE(embedding);
  const std::vector<std::vector<PromptPoint>> clicks{
      {{200, 300, 1}}, {{900, 100, 1}}, {{500, 800, 2}, {100, 100, 0}, {700, 700, 1}}, {{10, 1000, 1}}};
  for (const auto& points : clicks) {
    SCOPED_TRACE(points.front().x);
    auto want = a->predict(*embedding, points);
    auto got = b->predict(*embedding, points);
    ASSERT_TRUE(want && got) << (got ? want.error().message() : got.error().message());
    EXPECT_EQ(got->size, want->size);
    EXPECT_EQ(got->iou, want->iou);
    EXPECT_TRUE(got->masks == want->masks);
    ASSERT_TRUE(got->low_res_masks && want->low_res_masks);
    EXPECT_TRUE(*got->low_res_masks == *want->low_res_masks);
    a->recycle(std::move(*want));
    b->recycle(std::move(*got));
  }
}

}  // namespace
}  // namespace lumaret::ai
