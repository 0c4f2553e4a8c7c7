// The RAW denoiser on generated graphs (y = 0.5 x + 0.25 on the first
// output, see tests/fixtures/make_packages.py): the tile goes in by
// position, comes out untouched in order, and sizes are checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "lumaret-ai/packages/dtmodel.h"
#include "lumaret-ai/packages/rawdenoise.h"
#include "tests/support/temp_env.h"

namespace lumaret::ai::rawdenoise {
namespace {

const std::string kDir = LUMARET_FIXTURES_DIR "/packages/";

std::vector<float> ramp() {
  std::vector<float> tile(kTileValues);
  for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<float>(i % 1000) - 500.0f;
  return tile;
}

class DenoiserTest : public testing::Test {
 protected:
  void SetUp() override { env_.unset("LUMARET_RAWDENOISE_CPU"); }
  test::TempDir temp_;
  std::filesystem::path models_ = temp_ / "models";
  test::ScopedEnv env_;
};

TEST_F(DenoiserTest, DenoisesOneTileFromThePackagesLinearGraph) {
  auto package = DtModel::open(kDir + "rawdenoise-nind.dtmodel");
  ASSERT_TRUE(package) << package.error().describe();
  EXPECT_TRUE(package->config().tiling);
  auto graph = package->graph("model_linear");
  ASSERT_TRUE(graph);
  // Core ML is tried first (its cache directory is made), refused here, and
  // the CPU session takes over.
  auto denoiser = Denoiser::from_graph(*graph, models_);
  ASSERT_TRUE(denoiser) << denoiser.error().describe();
  EXPECT_TRUE(std::filesystem::is_directory(models_ / "coreml-cache/rawdenoise"));

  const auto tile = ramp();
  auto out = denoiser->denoise(tile);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->size(), kTileValues);
  for (std::size_t i : {std::size_t{0}, std::size_t{262144}, std::size_t{555555}, kTileValues - 1})
    EXPECT_EQ((*out)[i], 0.5f * tile[i] + 0.25f) << i;
  // Reused for a second tile.
  EXPECT_TRUE(denoiser->denoise(tile));
}

TEST_F(DenoiserTest, CpuOnlyWhenAskedEvenByAnEmptyValue) {
  env_.set("LUMARET_RAWDENOISE_CPU", "");
  const auto graph = test::read_bytes(kDir + "denoise-flat.onnx");
  auto denoiser = Denoiser::from_graph(graph, models_);
  ASSERT_TRUE(denoiser) << denoiser.error().describe();
  EXPECT_FALSE(std::filesystem::exists(models_ / "coreml-cache"));
  // 786432 outputs in another shape ([1, 786432]) are accepted.
  const auto tile = ramp();
  auto out = denoiser->denoise(tile);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ((*out)[12345], 0.5f * tile[12345] + 0.25f);
}

TEST_F(DenoiserTest, RefusesTilesAndOutputsOfOtherSizes) {
  env_.set("LUMARET_RAWDENOISE_CPU", "1");
  auto good = Denoiser::from_graph(test::read_bytes(kDir + "denoise-flat.onnx"), models_);
  auto short_out = Denoiser::from_graph(test::read_bytes(kDir + "denoise-short.onnx"), models_);
  ASSERT_TRUE(good && short_out);
  // An output of another element type is found when the denoiser opens,
  // with the words a run would have used.
  auto int_out = Denoiser::from_graph(test::read_bytes(kDir + "denoise-int.onnx"), models_);
  ASSERT_FALSE(int_out);
  EXPECT_EQ(int_out.error().message(), "denoised tile");
  EXPECT_EQ(int_out.error().root(), "model_linear output z_clean is int64, expected float32");
  const auto tile = ramp();

  struct Case {
    const char* name;
    Denoiser* denoiser;
    std::size_t values;
    const char* message;
  };
  const Case cases[] = {
      {"short tile", &*good, kTileValues - 1, "tile must be 3×512×512"},
      {"empty tile", &*good, 0, "tile must be 3×512×512"},
      {"half the rows out", &*short_out, kTileValues, "unexpected output size 393216"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = c.denoiser->denoise(std::span(tile).first(c.values));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.message);
  }
}

TEST_F(DenoiserTest, GraphsThatAreNotOnnxFailWithTheRuntimesWords) {
  const std::vector<std::uint8_t> junk{'n', 'o', 't', ' ', 'o', 'n', 'n', 'x'};
  auto denoiser = Denoiser::from_graph(junk, models_);
  ASSERT_FALSE(denoiser);
  EXPECT_EQ(denoiser.error().chain().size(), 1u);
  EXPECT_FALSE(denoiser.error().message().empty());
}

}  // namespace
}  // namespace lumaret::ai::rawdenoise
