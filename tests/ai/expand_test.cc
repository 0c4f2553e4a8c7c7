// Generative expand on generated models whose computation is known: the
// encoder takes 8×8 block means, the U-Net mixes its inputs linearly and the
// decoder maps latents back to [0, 1].
#include "lumaret-ai/generative/expand.h"

#include <gtest/gtest.h>

#include <random>

#include "lumaret-ai/generative/expand_steps.h"
#include "tests/ai/generative_support.h"

namespace lumaret::ai::expand {
namespace {

using test::generative::fixture;
using test::generative::ServedArchives;
using test::TempDir;
using test::ScopedEnv;
namespace fs = std::filesystem;

using Calls = std::vector<std::pair<std::size_t, std::size_t>>;

// A canvas of 8×8 blocks of one random colour each, and a mask generating the
// right half.
struct Inputs {
  std::vector<std::uint8_t> canvas = std::vector<std::uint8_t>(kCanvasBytes);
  std::vector<std::uint8_t> mask = std::vector<std::uint8_t>(kMaskBytes);
  Inputs() {
    std::mt19937 random(3);
    std::vector<std::uint8_t> blocks(128 * 128 * 3);
    for (auto& b : blocks) b = static_cast<std::uint8_t>(random() % 256);
    for (std::size_t y = 0; y < kSide; ++y)
      for (std::size_t x = 0; x < kSide; ++x) {
        for (std::size_t c = 0; c < 3; ++c) canvas[(y * kSide + x) * 3 + c] = blocks[((y / 8) * 128 + x / 8) * 3 + c];
        mask[y * kSide + x] = x >= 512 ? 255 : 0;
      }
  }
};

// One compiled copy of the generated models for every test of this file.
class ExpandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new TempDir;
    fs::copy(fixture("sdxl-inpaint-1024"), folder(), fs::copy_options::recursive);
  }
  static void TearDownTestSuite() { delete scratch_; }
  static fs::path folder() { return *scratch_ / "sdxl-inpaint-1024"; }

  static Expander open() {
    auto expander = Expander::open_in(folder());
    if (!expander) throw std::runtime_error(expander.error().describe());
    return std::move(*expander);
  }

  static std::vector<std::uint8_t> run(Expander& expander, const Inputs& in, std::uint32_t seed, float strength,
                                       Calls* calls = nullptr) {
    auto result = expander.expand_from(in.canvas, in.mask, seed, 12,
                                       [&](std::size_t done, std::size_t total) {
                                         if (calls) calls->emplace_back(done, total);
                                         return true;
                                       },
                                       strength);
    if (!result) throw std::runtime_error(result.error().describe());
    return std::move(*result);
  }

  static inline TempDir* scratch_ = nullptr;
};

TEST_F(ExpandTest, OpeningCompilesKeepsPackagesAndStartsFromTheStoredEmbeddings) {
  Expander expander = open();
  for (const char* model : {"vae_encoder", "unet", "vae_decoder"}) {
    EXPECT_TRUE(fs::is_directory(folder() / (std::string(model) + ".mlmodelc")));
    EXPECT_TRUE(fs::is_directory(folder() / (std::string(model) + ".mlpackage")));
  }
  EXPECT_TRUE(Expander::ready_in(folder()));
  std::ifstream file(folder() / "embeds.f16", std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  auto stored = decode_embeddings(bytes);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(std::ranges::equal(expander.current_embeddings(), *stored));
  EXPECT_EQ(expander.guidance(), 3.0f);
  EXPECT_EQ(expander.prompt(), "");
  EXPECT_FALSE(expander.has_text_encoder());
}

TEST_F(ExpandTest, EmbeddingFileAndIncompleteFolders) {
  TempDir scratch;
  const auto copy = scratch / "copy";
  fs::copy(folder(), copy, fs::copy_options::recursive);
  std::string stored;
  {
    std::ifstream in(copy / "embeds.f16", std::ios::binary);
    stored.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Row {
    const char* name;
    std::string embeds;  // "" = no file
    std::string message;
  };
  const Row rows[] = {
      {"odd trailing byte", stored + "x", ""},
      {"one value short", stored.substr(0, 635902), "prompt embeddings of 317951 values"},
      {"no file", "", copy.string() + ": the model is incomplete"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(copy / "embeds.f16");
    if (!row.embeds.empty()) test::write_file(copy / "embeds.f16", row.embeds);
    auto expander = Expander::open_in(copy);
    if (row.message.empty()) {
      EXPECT_TRUE(expander) << expander.error().describe();
    } else {
      ASSERT_FALSE(expander);
      EXPECT_EQ(expander.error().message(), row.message);
    }
  }
  test::write_file(copy / "embeds.f16", stored);
  fs::remove_all(copy / "unet.mlmodelc");
  fs::remove_all(copy / "unet.mlpackage");
  EXPECT_FALSE(Expander::ready_in(copy));
  auto expander = Expander::open_in(copy);
  ASSERT_FALSE(expander);
  EXPECT_EQ(expander.error().message(), copy.string() + ": the model is incomplete");
}

TEST_F(ExpandTest, ChecksAndStepTotals) {
  Expander expander = open();
  const Inputs in;
  const auto go_on = [](std::size_t, std::size_t) { return true; };
  struct Bad {
    std::size_t canvas, mask, steps;
    const char* message;
  };
  for (const Bad& bad : {Bad{kCanvasBytes - 1, kMaskBytes, 12, "canvas must be 1024×1024 RGB"},
                         Bad{kCanvasBytes, kMaskBytes + 1, 12, "mask must be 1024×1024"},
                         Bad{kCanvasBytes, kMaskBytes, 0, "no step"}}) {
    std::vector<std::uint8_t> canvas(bad.canvas), mask(bad.mask);
    auto result = expander.expand_from(canvas, mask, 0, bad.steps, go_on, 1.0f);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), bad.message);
  }

  struct Row {
    float strength;
    std::size_t k;
  };
  for (const Row& row : {Row{1.0f, 12}, Row{0.5f, 6}, Row{0.998f, 11}, Row{0.0f, 1}, Row{-2.0f, 1}}) {
    SCOPED_TRACE(row.strength);
    Calls calls;
    run(expander, in, 0, row.strength, &calls);
    Calls expected;
    for (std::size_t i = 1; i <= row.k + 1; ++i) expected.emplace_back(i, row.k + 1);
    EXPECT_EQ(calls, expected);
  }
}

TEST_F(ExpandTest, OneSmallStepFromTheCanvasGivesTheCanvasBack) {
  // Strength 0 keeps only timestep 1 (σ ≈ 0.04): the decoded latent is the
  // encoded canvas, so each 8×8 block comes back nearly unchanged.
  Expander expander = open();
  const Inputs in;
  const auto out = run(expander, in, 9, 0.0f);
  // σ·z moves a value by about 5 levels per unit of normal noise.
  const auto mean_error = [&](const std::vector<std::uint8_t>& bytes) {
    double sum = 0;
    for (std::size_t i = 0; i < kCanvasBytes; ++i) sum += std::abs(bytes[i] - in.canvas[i]);
    return sum / kCanvasBytes;
  };
  EXPECT_LT(mean_error(out), 5.0) << mean_error(out);
  // From noise, the same canvas comes out far from it.
  const double noisy = mean_error(run(expander, in, 9, 1.0f));
  EXPECT_GT(noisy, 40.0) << noisy;
}

TEST_F(ExpandTest, TheSameInputsGiveTheSameBytes) {
  Expander expander = open();
  Inputs in;
  const auto first = run(expander, in, 0, 1.0f);
  EXPECT_EQ(run(expander, in, 0, 1.0f), first);
  EXPECT_NE(run(expander, in, 1, 1.0f), first);
  in.canvas[97] ^= 1;  // a hashed byte: other noise
  EXPECT_NE(run(expander, in, 0, 1.0f), first);
  in.canvas[97] ^= 1;
  in.canvas[98] ^= 1;  // not hashed, and masked out of nothing that matters here
  EXPECT_EQ(run(expander, in, 0, 1.0f), first);
}

TEST_F(ExpandTest, CancellingStopsAtTheStepAndChangesNothing) {
  Expander expander = open();
  const Inputs in;
  const auto before = run(expander, in, 4, 1.0f);
  Calls calls;
  auto cancelled = expander.expand_from(in.canvas, in.mask, 4, 12,
                                        [&](std::size_t done, std::size_t total) {
                                          calls.emplace_back(done, total);
                                          return done < 3;
                                        },
                                        1.0f);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "cancelled");
  EXPECT_EQ(calls, (Calls{{1, 13}, {2, 13}, {3, 13}}));
  // The answer to the final call after decoding is ignored.
  auto finished = expander.expand_from(in.canvas, in.mask, 4, 12,
                                       [](std::size_t done, std::size_t total) { return done < total; }, 1.0f);
  ASSERT_TRUE(finished);
  EXPECT_EQ(*finished, before);
}

TEST_F(ExpandTest, PromptsSteerTheFillAndTheEmptyPromptRestoresTheDefaults) {
  TempDir models;
  ScopedEnv env("LUMARET_MODELS", models.path().c_str());
  ScopedEnv no_guidance;
  no_guidance.unset("EXPAND_GUIDANCE");
  Expander expander = open();
  const Inputs in;
  const std::vector<float> stored(expander.current_embeddings().begin(), expander.current_embeddings().end());
  const auto plain = run(expander, in, 2, 1.0f);

  // No text model installed: the failure leaves everything as it was.
  auto failed = expander.suggest("a red barn");
  ASSERT_FALSE(failed);
  EXPECT_EQ(expander.prompt(), "");
  EXPECT_FALSE(expander.has_text_encoder());
  EXPECT_TRUE(std::ranges::equal(expander.current_embeddings(), stored));

  fs::copy(fixture("sdxl-text"), models / "sdxl-text", fs::copy_options::recursive);
  ASSERT_TRUE(expander.suggest("  a red barn \t"));
  EXPECT_EQ(expander.prompt(), "a red barn");
  EXPECT_EQ(expander.guidance(), 7.5f);
  const auto now = expander.current_embeddings();
  EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + kTokenRow1, now.begin()));
  EXPECT_FALSE(std::equal(stored.begin() + kTokenRow1, stored.begin() + kPooledRow0, now.begin() + kTokenRow1));
  EXPECT_TRUE(std::equal(stored.begin() + kPooledRow0, stored.begin() + kPooledRow1, now.begin() + kPooledRow0));
  EXPECT_FALSE(std::equal(stored.begin() + kPooledRow1, stored.end(), now.begin() + kPooledRow1));
  const auto prompted = run(expander, in, 2, 1.0f);
  EXPECT_NE(prompted, plain);

  ASSERT_TRUE(expander.suggest(" "));
  EXPECT_EQ(expander.prompt(), "");
  EXPECT_EQ(expander.guidance(), 3.0f);
  EXPECT_TRUE(std::ranges::equal(expander.current_embeddings(), stored));
  EXPECT_EQ(run(expander, in, 2, 1.0f), plain);
  EXPECT_TRUE(expander.has_text_encoder());

  struct Row {
    const char* value;
    float guidance;
  };
  for (const Row& row : {Row{"5", 5.0f}, Row{"+2.25", 2.25f}, Row{"abc", 7.5f}, Row{"5 ", 7.5f}, Row{"\xff", 7.5f}}) {
    SCOPED_TRACE(row.value);
    ScopedEnv guidance("EXPAND_GUIDANCE", row.value);
    ASSERT_TRUE(expander.suggest(""));
    EXPECT_EQ(expander.guidance(), 3.0f);
    ASSERT_TRUE(expander.suggest("a red barn"));
    EXPECT_EQ(expander.guidance(), row.guidance);
  }
}

TEST(ExpandInstall, ModelsInstallAndResume) {
  ServedArchives s;
  ScopedEnv models("LUMARET_MODELS", s.models.path().c_str());
  ScopedEnv manifest("LUMARET_MODEL_MANIFEST", s.manifest.c_str());
  auto prepared = Expander::prepare();
  ASSERT_TRUE(prepared) << prepared.error().describe();
  EXPECT_TRUE(Expander::is_ready());
  EXPECT_EQ(s.server.count("/sdxl-inpaint-1024-coreml.zip"), 1u);
  EXPECT_FALSE(fs::exists(s.models / "sdxl-inpaint-1024-coreml.zip"));
  for (const char* model : {"vae_encoder", "unet", "vae_decoder"})
    EXPECT_FALSE(fs::exists(s.models / "sdxl-inpaint-1024" / (std::string(model) + ".mlpackage")));
  EXPECT_TRUE(Expander::open());

  // Interrupted after unpacking: one model compiled, two packages left.
  ASSERT_TRUE(Expander::uninstall());
  EXPECT_FALSE(fs::exists(s.models / "sdxl-inpaint-1024"));
  fs::copy(fixture("sdxl-inpaint-1024"), s.models / "sdxl-inpaint-1024", fs::copy_options::recursive);
  ASSERT_TRUE(Expander::compile(s.models / "sdxl-inpaint-1024", false));
  fs::remove_all(s.models / "sdxl-inpaint-1024/unet.mlmodelc");
  fs::remove_all(s.models / "sdxl-inpaint-1024/vae_encoder.mlpackage");
  EXPECT_FALSE(Expander::is_ready());
  // Not every package is there: the archive is fetched again and unpacked over.
  ASSERT_TRUE(Expander::prepare());
  EXPECT_TRUE(Expander::is_ready());
  EXPECT_EQ(s.server.count("/sdxl-inpaint-1024-coreml.zip"), 2u);

  // All three packages unpacked: compiled without a download.
  ASSERT_TRUE(Expander::uninstall());
  fs::copy(fixture("sdxl-inpaint-1024"), s.models / "sdxl-inpaint-1024", fs::copy_options::recursive);
  ASSERT_TRUE(Expander::prepare());
  EXPECT_TRUE(Expander::is_ready());
  EXPECT_EQ(s.server.count("/sdxl-inpaint-1024-coreml.zip"), 2u);

  // A damaged download is refused and leaves nothing installed.
  ASSERT_TRUE(Expander::uninstall());
  s.server.serve("/sdxl-inpaint-1024-coreml.zip", "not the archive");
  auto refused = Expander::prepare();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "sdxl-inpaint-1024-coreml.zip: download");
  EXPECT_FALSE(Expander::is_ready());
}

// Expand keeps the package of a model that was compiled before the install,
// whether the install resumes over unpacked packages or unpacks the archive
// again over compiled models; what it compiles itself it deletes.
TEST(ExpandInstall, LeavesAlonePackagesOfModelsCompiledBefore) {
  ServedArchives s;
  ScopedEnv models("LUMARET_MODELS", s.models.path().c_str());
  ScopedEnv manifest("LUMARET_MODEL_MANIFEST", s.manifest.c_str());
  const fs::path folder = s.models / "sdxl-inpaint-1024";
  const auto package = [&](const char* model) { return folder / (std::string(model) + ".mlpackage"); };

  // Interrupted after unpacking and one compile: the U-Net's.
  fs::copy(fixture("sdxl-inpaint-1024"), folder, fs::copy_options::recursive);
  ASSERT_TRUE(Expander::compile(folder, false));
  fs::remove_all(folder / "vae_encoder.mlmodelc");
  fs::remove_all(folder / "vae_decoder.mlmodelc");
  auto resumed = Expander::prepare();
  ASSERT_TRUE(resumed) << resumed.error().describe();
  EXPECT_TRUE(Expander::is_ready());
  EXPECT_EQ(s.server.count("/sdxl-inpaint-1024-coreml.zip"), 0u);
  EXPECT_TRUE(fs::is_directory(package("unet")));
  EXPECT_FALSE(fs::exists(package("vae_encoder")));
  EXPECT_FALSE(fs::exists(package("vae_decoder")));

  // Compiled models without their embeddings: the archive is fetched and
  // unpacked over them, and every package it brings back stays.
  fs::remove(folder / "embeds.f16");
  ASSERT_FALSE(Expander::is_ready());
  auto unpacked = Expander::prepare();
  ASSERT_TRUE(unpacked) << unpacked.error().describe();
  EXPECT_TRUE(Expander::is_ready());
  EXPECT_EQ(s.server.count("/sdxl-inpaint-1024-coreml.zip"), 1u);
  for (const char* model : {"vae_encoder", "unet", "vae_decoder"}) EXPECT_TRUE(fs::is_directory(package(model))) << model;
  EXPECT_FALSE(fs::exists(s.models / "sdxl-inpaint-1024-coreml.zip"));

  // Asked directly to delete packages, compile still leaves a compiled model's alone.
  ASSERT_TRUE(Expander::compile(folder, true));
  EXPECT_TRUE(fs::is_directory(package("unet")));
}

}  // namespace
}  // namespace lumaret::ai::expand
