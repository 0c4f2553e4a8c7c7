// Installing the text model and the expand models from their archives, served
// by a local HTTPS server and named in a model manifest.
#include <gtest/gtest.h>

#include <fstream>

#include "lumaret-ai/generative/expand.h"
#include "lumaret-ai/generative/expand_text.h"
#include "tests/ai/generative_support.h"
#include "tests/support/https_server.h"

namespace lumaret::ai::expand {
namespace {

using test::generative::fixture;
using test::TempDir;
using test::ScopedEnv;
namespace fs = std::filesystem;

// Runs the text encoder and the expander through prepare, open and uninstall, with their archives
// read from the fixtures and served by a local HTTPS server. Each test builds its own server,
// scratch models folder and manifest, then points the two environment variables at them before any
// call that looks for models. The server's request counts show whether a step downloaded or worked
// from what was on disk. Because folder and counts carry over within a test, its steps depend on
// their order.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The archive bytes are held here so that the served body and the digest in the manifest come from
// the same data. The manifest can only be written in the constructor body, since its URLs need the
// running server.
struct Served {
  test::HttpsServer server;
  TempDir models;
  std::string text_zip = bytes_of(fixture("sdxl-text-coreml.zip"));
  std::string expand_zip = bytes_of(fixture("sdxl-inpaint-1024-coreml.zip"));
  fs::path manifest;
  Served() {
    server.serve("/sdxl-text-coreml.zip", text_zip);
    server.serve("/sdxl-inpaint-1024-coreml.zip", expand_zip);
    manifest = server.write_manifest(
        {{"sdxl-text-coreml.zip", {server.url("/sdxl-text-coreml.zip"), test::sha256_hex(text_zip)}},
         {"sdxl-inpaint-1024-coreml.zip",
          {server.url("/sdxl-inpaint-1024-coreml.zip"), test::sha256_hex(expand_zip)}}});
  }
};

TEST(GenerativeInstall, TextModelDownloadsUnpacksCompilesAndCleansUp) {
  Served s;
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
  // Still one request: opening and encoding work from the installed model and fetch nothing.
  EXPECT_EQ(s.server.count("/sdxl-text-coreml.zip"), 1u);

  // A verified archive already in place is used without a download.
  ASSERT_TRUE(TextEncoder::uninstall());
  EXPECT_FALSE(TextEncoder::is_ready());
  // This is the same fixture the served bytes were read from, so its digest matches the manifest
  // entry and the count below stays at 1.
  fs::copy_file(fixture("sdxl-text-coreml.zip"), s.models / "sdxl-text-coreml.zip");
  ASSERT_TRUE(TextEncoder::prepare());
  EXPECT_TRUE(TextEncoder::is_ready());
  EXPECT_EQ(s.server.count("/sdxl-text-coreml.zip"), 1u);
  EXPECT_FALSE(fs::exists(s.models / "sdxl-text-coreml.zip"));
}

TEST(GenerativeInstall, ExpandModelsInstallAndResume) {
  Served s;
  ScopedEnv models("LUMARET_MODELS", s.models.path().c_str());
  ScopedEnv manifest("LUMARET_MODEL_MANIFEST", s.manifest.c_str());
  auto prepared = Expander::prepare();
  ASSERT_TRUE(prepared) << prepared.error().describe();
  EXPECT_TRUE(Expander::is_ready());
  EXPECT_EQ(s.server.count("/sdxl-inpaint-1024-coreml.zip"), 1u);
  EXPECT_FALSE(fs::exists(s.models / "sdxl-inpaint-1024-coreml.zip"));
  // The packages are only input to compilation, so none may remain beside the compiled models
  // after a successful prepare.
  for (const char* model : {"vae_encoder", "unet", "vae_decoder"})
    EXPECT_FALSE(fs::exists(s.models / "sdxl-inpaint-1024" / (std::string(model) + ".mlpackage")));
  EXPECT_TRUE(Expander::open());

  // Interrupted after unpacking: one model compiled, two packages left.
  ASSERT_TRUE(Expander::uninstall());
  EXPECT_FALSE(fs::exists(s.models / "sdxl-inpaint-1024"));
  fs::copy(fixture("sdxl-inpaint-1024"), s.models / "sdxl-inpaint-1024", fs::copy_options::recursive);
  ASSERT_TRUE(Expander::compile(s.models / "sdxl-inpaint-1024", false));
  // Along with the next line this leaves vae_encoder compiled only, unet as a package only, and
  // vae_decoder with its package. With unet not compiled, the set is not ready.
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
  // Still 2, the first install and the repeated fetch above: a complete set of packages is enough
  // to skip the network.
  EXPECT_EQ(s.server.count("/sdxl-inpaint-1024-coreml.zip"), 2u);

  // A damaged download is refused and leaves nothing installed.
  ASSERT_TRUE(Expander::uninstall());
  // Replaces the body at the same path while the manifest keeps the digest of the real archive, so
  // prepare must stop at the download step, before unpacking.
  s.server.serve("/sdxl-inpaint-1024-coreml.zip", "not the archive");
  auto refused = Expander::prepare();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "sdxl-inpaint-1024-coreml.zip: download");
  EXPECT_FALSE(Expander::is_ready());
}

// Expand keeps the package of a model that was compiled before the install,
// whether the install resumes over unpacked packages or unpacks the archive
// again over compiled models; what it compiles itself it deletes.
TEST(GenerativeInstall, ExpandLeavesAlonePackagesOfModelsCompiledBefore) {
  Served s;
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
