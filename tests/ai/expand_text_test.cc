// The prompt encoder on a generated text model whose outputs are a known
// function of "ids1" and "ids2", with the real CLIP vocabulary.
#include "lumaret-ai/generative/expand_text.h"

#include <gtest/gtest.h>

#include "tests/ai/generative_support.h"

namespace lumaret::ai::expand {
namespace {

using test::generative::fixture;
using test::generative::ServedArchives;
using test::TempDir;
using test::ScopedEnv;
namespace fs = std::filesystem;

TEST(TextEncoder, EncodesThePromptTokenisedWithBothPads) {
  TempDir scratch;
  const auto folder = scratch / "sdxl-text";
  fs::copy(fixture("sdxl-text"), folder, fs::copy_options::recursive);
  EXPECT_FALSE(TextEncoder::ready_in(folder));
  auto encoder = TextEncoder::open_in(folder);
  ASSERT_TRUE(encoder) << encoder.error().describe();
  // Opening compiled the package and kept it.
  EXPECT_TRUE(fs::is_directory(folder / "text.mlmodelc"));
  EXPECT_TRUE(fs::is_directory(folder / "text.mlpackage"));
  EXPECT_TRUE(TextEncoder::ready_in(folder));

  const std::string prompt = "A photo of a cat, 85mm";
  auto tokenizer = clip_tokens::Tokenizer::open(folder);
  ASSERT_TRUE(tokenizer);
  const auto ids1 = tokenizer->encode(prompt, 49407), ids2 = tokenizer->encode(prompt, 0);
  auto encoded = encoder->encode(prompt);
  ASSERT_TRUE(encoded) << encoded.error().describe();
  ASSERT_EQ(encoded->tokens.size(), 157696u);
  ASSERT_EQ(encoded->pooled.size(), 1280u);
  float sum1 = 0, sum2 = 0;
  for (std::size_t t = 0; t < 77; ++t) {
    sum1 += static_cast<float>(ids1[t]);
    sum2 += static_cast<float>(ids2[t]);
    for (std::size_t j : {0u, 1u, 2u, 4u, 2047u}) {
      const float expected = static_cast<float>(ids1[t]) * 1e-5f * static_cast<float>(1 + j % 3) +
                             static_cast<float>(ids2[t]) * 1e-6f * static_cast<float>(j % 5);
      ASSERT_NEAR(encoded->tokens[t * 2048 + j], expected, 1e-6f * (1 + std::abs(expected))) << t << " " << j;
    }
  }
  EXPECT_NEAR(encoded->pooled[0], sum1 * 1e-7f, 1e-6f * sum1 * 1e-7f);
  EXPECT_NEAR(encoded->pooled[1], sum1 * 1e-7f + sum2 * 1e-6f, 1e-5f);

  auto again = encoder->encode(prompt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->tokens, encoded->tokens);
  EXPECT_EQ(again->pooled, encoded->pooled);
}

TEST(TextEncoder, IncompleteFoldersAndWrongOutputs) {
  TempDir scratch;
  const auto folder = scratch / "sdxl-text";
  fs::copy(fixture("sdxl-text"), folder, fs::copy_options::recursive);
  fs::remove(folder / "merges.txt");
  auto missing = TextEncoder::open_in(folder);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), folder.string() + ": the text model is incomplete");
  // It compiled the package before finding the folder incomplete.
  EXPECT_TRUE(fs::is_directory(folder / "text.mlmodelc"));
  EXPECT_FALSE(TextEncoder::ready_in(folder));
  fs::create_directory(folder / "merges.txt");
  EXPECT_FALSE(TextEncoder::ready_in(folder));

  const auto wrong = scratch / "wrong";
  fs::copy(fixture("sdxl-text-wrong"), wrong, fs::copy_options::recursive);
  auto encoder = TextEncoder::open_in(wrong);
  ASSERT_TRUE(encoder) << encoder.error().describe();
  auto encoded = encoder->encode("a cat");
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().message(), "text model returned 616 and 4 values");
}

TEST(TextEncoder, PrepareResumesFromAnUnpackedPackageAndUninstallRemovesAll) {
  TempDir models;
  ScopedEnv env("LUMARET_MODELS", models.path().c_str());
  EXPECT_FALSE(TextEncoder::is_ready());
  fs::copy(fixture("sdxl-text"), models / "sdxl-text", fs::copy_options::recursive);
  // No archive and no download setting: only the package can make this work.
  ASSERT_TRUE(TextEncoder::prepare());
  EXPECT_TRUE(TextEncoder::is_ready());
  EXPECT_FALSE(fs::exists(models / "sdxl-text/text.mlpackage"));
  ASSERT_TRUE(TextEncoder::prepare());  // installed: nothing to do
  auto opened = TextEncoder::open();
  ASSERT_TRUE(opened) << opened.error().describe();

  test::write_file(models / "sdxl-text-coreml.zip", "archive");
  test::write_file(models / "sdxl-text-coreml.part", "part");
  ASSERT_TRUE(TextEncoder::uninstall());
  EXPECT_FALSE(fs::exists(models / "sdxl-text"));
  EXPECT_FALSE(fs::exists(models / "sdxl-text-coreml.zip"));
  EXPECT_FALSE(fs::exists(models / "sdxl-text-coreml.part"));
  EXPECT_FALSE(TextEncoder::is_ready());
  ASSERT_TRUE(TextEncoder::uninstall());
  // The opened encoder does not depend on the files any more.
  EXPECT_TRUE(opened->encode("still here"));
}

TEST(TextEncoder, DownloadsUnpacksCompilesAndCleansUp) {
  ServedArchives s;
  ScopedEnv models("LUMARET_MODELS", s.models.path().c_str());
  ScopedEnv manifest("LUMARET_MODEL_MANIFEST", s.manifest.c_str());
  ASSERT_FALSE(TextEncoder::is_ready());
  auto prepared = TextEncoder::prepare();
  ASSERT_TRUE(prepared) << prepared.error().describe();
  EXPECT_TRUE(TextEncoder::is_ready());
  EXPECT_EQ(s.server.count("/sdxl-text-coreml.zip"), 1u);
  EXPECT_FALSE(fs::exists(s.models / "sdxl-text-coreml.zip"));
  EXPECT_FALSE(fs::exists(s.models / "sdxl-text/text.mlpackage"));
  auto encoder = TextEncoder::open();
  ASSERT_TRUE(encoder) << encoder.error().describe();
  EXPECT_TRUE(encoder->encode("a lighthouse"));
  EXPECT_EQ(s.server.count("/sdxl-text-coreml.zip"), 1u);

  // A verified archive already in place is used without a download.
  ASSERT_TRUE(TextEncoder::uninstall());
  EXPECT_FALSE(TextEncoder::is_ready());
  fs::copy_file(fixture("sdxl-text-coreml.zip"), s.models / "sdxl-text-coreml.zip");
  ASSERT_TRUE(TextEncoder::prepare());
  EXPECT_TRUE(TextEncoder::is_ready());
  EXPECT_EQ(s.server.count("/sdxl-text-coreml.zip"), 1u);
  EXPECT_FALSE(fs::exists(s.models / "sdxl-text-coreml.zip"));
}

}  // namespace
}  // namespace lumaret::ai::expand
