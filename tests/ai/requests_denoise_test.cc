// The RAW denoising requests over pipes, as the editor sends them, with the
// package served by a local HTTPS server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ai/package_support.h"

namespace lumaret::test {
namespace {

using DenoiseRequests = PackageRequests;

TEST_F(DenoiseRequests, DenoiseOneTile) {
  server.fail("/denoise", 404);
  auto p = helper();
  p.send("rawdenoise-ready");
  EXPECT_EQ(p.read_line(), "ok 0");
  std::vector<float> tile(786432);
  for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<float>(i % 4099) / 1000.0f;
  // The tile is consumed even when the package cannot be had.
  p.send("rawdenoise");
  p.write_floats(tile);
  EXPECT_EQ(p.read_line(), "err The requested URL returned error: 404");

  server.serve("/denoise", denoise);
  p.send("rawdenoise-prepare");
  EXPECT_EQ(p.read_line(), "ok");
  p.send("rawdenoise-ready");
  EXPECT_EQ(p.read_line(), "ok 1");
  for (int round = 0; round < 2; ++round) {
    p.send("rawdenoise");
    p.write_floats(tile);
    ASSERT_EQ(p.read_line(), "ok");
    const auto out = p.read_floats(786432);
    ASSERT_EQ(out.size(), tile.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < tile.size(); ++i) wrong += out[i] != 0.5f * tile[i] + 0.25f;
    EXPECT_EQ(wrong, 0u);
  }
  p.send("rawdenoise-ready");
  EXPECT_EQ(p.read_line(), "ok 1");
  EXPECT_EQ(p.wait(), 0);
  // Core ML was tried first and refused; the CPU took over.
  EXPECT_NE(p.stderr_text().find("rawdenoise on CoreML failed ("), std::string::npos) << p.stderr_text();
  EXPECT_EQ(server.count("/denoise"), 2u);
}

TEST_F(DenoiseRequests, AMissingGraphIsNamed) {
  // A package without model_linear, published under the denoiser's name.
  const std::string other = read_file(LUMARET_FIXTURES_DIR "/packages/flat.dtmodel");
  server.serve("/denoise", other);
  manifest = server.write_manifest({}, {{"rawdenoise-nind", {server.url("/denoise"), sha256_hex(other)}}});
  auto p = helper();
  p.send("rawdenoise");
  p.write_floats(std::vector<float>(786432));
  EXPECT_EQ(p.read_line(), R"(err package has no model_linear.onnx (graphs: ["encoder", "decoder"]))");
  p.send("rawdenoise-ready");
  EXPECT_EQ(p.read_line(), "ok 1");
  EXPECT_EQ(p.wait(), 0);
}

}  // namespace
}  // namespace lumaret::test
