// LaMa inpainting on a generated graph of the published interface
// (output = image × 255 + mask × 127.5), fetched from a local HTTPS server.
#include "lumaret-ai/analysis/lama.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lumaret-ai/analysis/fill.h"
#include "tests/ai/removal_support.h"

namespace lumaret::ai::lama {
namespace {
namespace fs = std::filesystem;

constexpr const char* kLama = "inpainting_lama_2025jan.onnx";
constexpr std::size_t kPixels = 512 * 512;

class Lama : public ::testing::Test {
 protected:
  test::TempDir models;
  test::HttpsServer server;
  test::ScopedEnv env;

  void use(const std::string& fixture) {
    env.set("LUMARET_MODELS", models.path().string());
    env.set("LUMARET_MODEL_MANIFEST",
            server.write_manifest({{kLama, test::serve_fixture(server, fixture, kLama)}}).string());
  }

  static std::vector<std::uint8_t> picture() {
    std::vector<std::uint8_t> bytes(kPixels * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
    return bytes;
  }
};

TEST_F(Lama, PrepareDownloadsOnlyAndTheNetworkFillsTheMask) {
  use(kLama);
  EXPECT_FALSE(Inpainter::is_ready());
  ASSERT_TRUE(Fill::prepare());
  EXPECT_TRUE(Inpainter::is_ready());
  EXPECT_EQ(server.count(std::string("/") + kLama), 1u);

  auto inpainter = Inpainter::open_with();
  ASSERT_TRUE(inpainter) << inpainter.error().message();
  EXPECT_EQ(server.count(std::string("/") + kLama), 1u);

  const auto input = picture();
  // No mask: the network sees (and here returns) the whole picture.
  auto kept = inpainter->inpaint(input, std::vector<std::uint8_t>(kPixels, 0));
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(*kept, input);

  // Masked pixels reach the network as 0 with mask 1: 127.5 rounds to 128.
  std::vector<std::uint8_t> mask(kPixels, 0);
  mask[5] = 1;
  mask[kPixels - 1] = 255;
  auto filled = inpainter->inpaint(input, mask);
  ASSERT_TRUE(filled);
  for (std::size_t p = 0; p < kPixels; ++p) {
    for (std::size_t c = 0; c < 3; ++c) {
      const auto expected = mask[p] ? 128 : input[3 * p + c];
      ASSERT_EQ((*filled)[3 * p + c], expected) << p << " " << c;
    }
  }
  auto everything = inpainter->inpaint(input, std::vector<std::uint8_t>(kPixels, 9));
  ASSERT_TRUE(everything);
  EXPECT_EQ(*everything, std::vector<std::uint8_t>(kPixels * 3, 128));
}

TEST_F(Lama, WrongSizesAndOutputsAreRefused) {
  use("short/inpainting_lama_2025jan.onnx");
  auto inpainter = Inpainter::open_with();
  ASSERT_TRUE(inpainter) << inpainter.error().message();
  const auto input = picture();
  const std::vector<std::uint8_t> mask(kPixels, 0);
  struct Case {
    const char* name;
    std::size_t picture, mask;
    const char* message;
  };
  const Case cases[] = {
      {"picture", kPixels * 3 - 1, kPixels, "picture must be 512×512 RGB"},
      {"mask", kPixels * 3, kPixels + 1, "mask must be 512×512"},
      {"output", kPixels * 3, kPixels, "LaMa returned 196608 values"},
  };
  std::vector<std::uint8_t> long_mask(kPixels + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = inpainter->inpaint(std::span(input).first(c.picture),
                                  c.mask == kPixels ? std::span<const std::uint8_t>(mask) : long_mask);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.message);
  }
}

}  // namespace
}  // namespace lumaret::ai::lama
