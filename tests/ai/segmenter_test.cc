// The segmenter on the generated package (an encoder that measures
// brightness, a decoder that draws discs around the first point; see
// tests/fixtures/make_packages.py): the kept picture, the background Core ML
// encoder and its fallback, refused packages.
#include "lumaret-ai/analysis/segmenter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "lumaret-core/log.h"
#include "tests/support/mask_blob.h"
#include "tests/support/temp_env.h"

namespace lumaret::ai {
namespace {

using sam::PromptPoint;

const std::string kPackage = LUMARET_FIXTURES_DIR "/packages/mask-object-sam21-small.dtmodel";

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
