// Segmentation: the choice among candidate masks, logits to bytes, the
// output checks, and the segmenter on the generated package (an encoder
// that measures brightness, a decoder that draws discs around the first
// point; see tests/fixtures/make_packages.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "lumaret-ai/packages/dtmodel.h"
#include "lumaret-ai/analysis/segmenter.h"
#include "lumaret-core/log.h"
#include "tests/support/mask_blob.h"
#include "tests/support/temp_env.h"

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

class SegmenterTest : public testing::Test {
 protected:
  test::TempDir temp_;
  std::filesystem::path models_ = temp_ / "models";
};

// The segmenter's warnings while it lives, kept in a ring buffer.
class Warnings {
 public:
  Warnings() : level_(log_.level()) {
    log_.sinks().push_back(sink_);
    log_.set_level(spdlog::level::warn);
  }
  ~Warnings() {
    log_.sinks().pop_back();
    log_.set_level(level_);
  }
  std::vector<std::string> records() const { return sink_->last_formatted(); }

 private:
  spdlog::logger& log_ = lumaret::log::get("lumaret_ai::sam");
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  spdlog::level::level_enum level_;
};

TEST_F(SegmenterTest, EncodesOnceAndAnswersManyMasks) {
  auto segmenter = Segmenter::open_package(kPackage, models_);
  ASSERT_TRUE(segmenter) << segmenter.error().describe();
  const PromptPoint point{0.25f, 0.75f, 1.0f};
  EXPECT_EQ(segmenter->mask(std::span(&point, 1), false).error().message(), "no picture encoded");

  std::vector<std::uint8_t> black(64 * 48 * 3, 0), white(64 * 48 * 3, 255);
  ASSERT_TRUE(segmenter->encode(black, 64, 48));
  auto dark = segmenter->mask(std::span(&point, 1), false);
  ASSERT_TRUE(dark) << dark.error().message();
  ASSERT_EQ(dark->first, 1024u);
  ASSERT_EQ(dark->second.size(), 1024u * 1024);
  // The disc of candidate 0 (radius 100, its square shrunk by 200 × the
  // dark embedding's brightness, about -4.97) sits on the point scaled to
  // the 1024 frame: x then y.
  const double dark_shift = 200 * 4.97;
  const test::Blob small = test::blob(dark->second, 1024);
  EXPECT_NEAR(small.cx, 256, 1);
  EXPECT_NEAR(small.cy, 768, 1);
  EXPECT_NEAR(small.area, M_PI * (100 * 100 - dark_shift), 300);

  // 'whole' prefers candidate 1 (radius 250): confident and under a quarter.
  auto whole = segmenter->mask(std::span(&point, 1), true);
  ASSERT_TRUE(whole);
  EXPECT_NEAR(test::blob(whole->second, 1024).area, M_PI * (250 * 250 - dark_shift), 600);

  // A brighter picture grows the discs: the new embedding is used.
  ASSERT_TRUE(segmenter->encode(white, 64, 48));
  auto bright = segmenter->mask(std::span(&point, 1), false);
  ASSERT_TRUE(bright);
  EXPECT_GT(test::blob(bright->second, 1024).area, small.area + 3000);

  const std::vector<PromptPoint> none;
  EXPECT_EQ(segmenter->mask(none, false).error().message(), "at least one prompt point is required");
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

// An encoder that states its outputs' shapes writes them in place; one that
// leaves them open has them copied out. Both must give the same masks.
TEST_F(SegmenterTest, StatedAndOpenOutputShapesGiveTheSameMasks) {
  auto stated = Segmenter::open_package(kPackage, models_);
  auto open = Segmenter::open_package(LUMARET_FIXTURES_DIR "/packages/sam-open-shapes.dtmodel", models_);
  ASSERT_TRUE(stated) << stated.error().describe();
  ASSERT_TRUE(open) << open.error().describe();
  std::vector<std::uint8_t> grey(64 * 48 * 3, 90);
  ASSERT_TRUE(stated->encode(grey, 64, 48));
  ASSERT_TRUE(open->encode(grey, 64, 48));
  const PromptPoint point{0.25f, 0.75f, 1.0f};
  auto a = stated->mask(std::span(&point, 1), false);
  auto b = open->mask(std::span(&point, 1), false);
  ASSERT_TRUE(a && b);
  EXPECT_GT(test::blob(a->second, 1024).area, 1000u);
  EXPECT_TRUE(std::ranges::equal(a->second, b->second));
}

TEST_F(SegmenterTest, AFailedEncodeKeepsThePreviousPicture) {
  auto segmenter = Segmenter::open_package(kPackage, models_);
  ASSERT_TRUE(segmenter);
  std::vector<std::uint8_t> white(8 * 8 * 3, 255);
  ASSERT_TRUE(segmenter->encode(white, 8, 8));
  const PromptPoint point{0.5f, 0.5f, 1.0f};
  auto masked = segmenter->mask(std::span(&point, 1), false);
  ASSERT_TRUE(masked);
  const std::vector<std::uint8_t> before(masked->second.begin(), masked->second.end());

  struct Case {
    const char* name;
    std::size_t bytes;
    std::uint32_t w, h;
    const char* message;
  };
  const Case cases[] = {
      {"short buffer", 8 * 8 * 3 - 1, 8, 8, "rgb buffer does not match 8×8"},
      {"overflowing size", 8, 4294967295u, 4294967295u, "rgb buffer does not match 4294967295×4294967295"},
      {"zero width", 0, 0, 8, "cannot resize an empty 0×8 picture"},
  };
  std::vector<std::uint8_t> black(8 * 8 * 3, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = segmenter->encode(std::span(black).first(c.bytes), c.w, c.h);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), c.message);
    auto after = segmenter->mask(std::span(&point, 1), false);
    ASSERT_TRUE(after);
    EXPECT_TRUE(std::ranges::equal(after->second, before));
  }
  // A longer buffer than needed: only the first w × h × 3 bytes count.
  std::vector<std::uint8_t> longer(white);
  longer.resize(white.size() + 300, 0);
  ASSERT_TRUE(segmenter->encode(longer, 8, 8));
  EXPECT_TRUE(std::ranges::equal(segmenter->mask(std::span(&point, 1), false)->second, before));
}

// The background build is joined, not left running: once the segmenter is
// gone, the build has finished (here, failed and said so), so nothing of it
// can run into the runtime's shutdown at exit.
TEST_F(SegmenterTest, DroppingTheSegmenterWaitsForTheBackgroundBuild) {
  Warnings warnings;
  {
    auto segmenter = Segmenter::open_package(kPackage, models_);
    ASSERT_TRUE(segmenter);
    std::vector<std::uint8_t> grey(16 * 16 * 3, 128);
    ASSERT_TRUE(segmenter->encode(grey, 16, 16));  // starts the background build
  }
  const auto records = warnings.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("CoreML unavailable"), std::string::npos) << records[0];
}

TEST_F(SegmenterTest, WithoutCoreMlTheCpuEncoderStaysAndSaysWhy) {
  std::optional<Warnings> warnings(std::in_place);
  auto segmenter = Segmenter::open_package(kPackage, models_);
  ASSERT_TRUE(segmenter);
  std::vector<std::uint8_t> grey(16 * 16 * 3, 128);
  ASSERT_TRUE(segmenter->encode(grey, 16, 16));  // starts the background build
  std::vector<std::string> records;
  for (int i = 0; i < 500 && records.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    records = warnings->records();
  }
  warnings.reset();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("CoreML unavailable (loading SAM encoder on coreml: "), std::string::npos) << records[0];
  EXPECT_NE(records[0].find("), the CPU encoder stays"), std::string::npos) << records[0];
  // The cache directory was made before the provider was refused.
  EXPECT_TRUE(std::filesystem::is_directory(models_ / "coreml-cache/cpu+ane/mlprogram"));

  ASSERT_TRUE(segmenter->encode(grey, 16, 16));
  EXPECT_FALSE(segmenter->runs_faster_encoder());
  const PromptPoint point{0.5f, 0.5f, 1.0f};
  EXPECT_TRUE(segmenter->mask(std::span(&point, 1), false));
}

TEST_F(SegmenterTest, PackagesWithoutTheGraphsAreRefused) {
  auto flat = Segmenter::open_package(LUMARET_FIXTURES_DIR "/packages/no-graphs.dtmodel", models_);
  ASSERT_FALSE(flat);
  EXPECT_EQ(flat.error().message(), "package has no encoder.onnx (graphs: [])");
  // Graphs that are not ONNX: the session error gets the encoder's context.
  auto junk = Segmenter::open_package(LUMARET_FIXTURES_DIR "/packages/flat.dtmodel", models_);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().message(), "loading SAM encoder on cpu");
}

}  // namespace
}  // namespace lumaret::ai
