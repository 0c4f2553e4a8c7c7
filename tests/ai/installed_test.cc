// Each extension's copy as the client reports it: hashed against the digest
// the manifest or the build gives, with the helper's rules for a manifest
// that is gone or broken.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "lumaret-ai/protocol/extensions.h"
#include "lumaret-ai/protocol/installed.h"
#include "lumaret-ai/protocol/settings.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_env.h"

namespace lumaret::ai {
namespace {

namespace fs = std::filesystem;
using installed::State;
using test::sha256_hex;
using test::write_file;

TEST(Installed, EachCopyIsCheckedAgainstItsDigest) {
  test::TempDir temp;
  test::ScopedEnv env;
  const fs::path models = temp / "models";
  env.set("LUMARET_MODELS", models.string());
  env.unset("LUMARET_MODEL_MANIFEST");
  const std::string yunet = test::read_file(LUMARET_SOURCE_DIR "/tests/data/faces/face_detection_yunet_2023mar.onnx");
  const fs::path manifest = models / "manifest.json";
  const auto entry = [](std::string_view section, std::string_view name, std::string_view bytes) {
    return fmt::format(R"({{"{}": {{"{}": {{"url": "https://127.0.0.1:9/x", "sha256": "{}"}}}}}})", section, name,
                       sha256_hex(bytes));
  };
  const std::string places = "LUMARET_MODEL_MANIFEST names one, or manifest.json in the models directory " + models.string();
  struct Row {
    const char* name;
    std::function<void()> seed;
    const char* extension;
    State state;
    std::string reason;  // unverifiable: a prefix of it
  };
  const Row rows[] = {
      {"nothing there", [] {}, "faces", State::absent, ""},
      {"the build's digest", [&] { write_file(models / "face_detection_yunet_2023mar.onnx", yunet); }, "faces",
       State::verified, ""},
      {"junk in place", [&] { write_file(models / "face_recognition_sface_2021dec.onnx", "twenty bytes of junk"); },
       "people", State::damaged, ""},
      {"the manifest's digest",
       [&] {
         write_file(models / "selfie_multiclass_256x256.onnx", "parts");
         write_file(manifest, entry("files", "selfie_multiclass_256x256.onnx", "parts"));
       },
       "parts", State::verified, ""},
      {"the manifest gone", [&] { write_file(models / "selfie_multiclass_256x256.onnx", "parts"); }, "parts",
       State::unverifiable, "this build lacks a SHA-256 digest for it; restore the manifest it was installed with (" +
                                places + ")"},
      {"a broken manifest, the build's digest",
       [&] {
         write_file(models / "face_detection_yunet_2023mar.onnx", yunet);
         write_file(manifest, "{");
       },
       "faces", State::verified, ""},
      {"a broken manifest, the manifest's digest",
       [&] {
         write_file(models / "selfie_multiclass_256x256.onnx", "parts");
         write_file(manifest, "{");
       },
       "parts", State::unverifiable, "model manifest " + manifest.string() + ": not JSON: parse error at line 1"},
      {"a package by its manifest digest",
       [&] {
         write_file(models / "mask-object-sam21-small.dtmodel", "sam");
         write_file(manifest, entry("packages", "mask-object-sam21-small", "sam"));
       },
       "masks", State::verified, ""},
      {"a damaged package",
       [&] {
         write_file(models / "rawdenoise-nind.dtmodel", "damaged");
         write_file(manifest, entry("packages", "rawdenoise-nind", "denoise"));
       },
       "denoise", State::damaged, ""},
      {"a directory is no copy", [&] { fs::create_directories(models / "face_detection_yunet_2023mar.onnx"); },
       "faces", State::absent, ""},
      {"Core ML folders", [] {}, "expand", State::unpacked, ""},
      {"an unknown name", [] {}, "Faces", State::absent, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(models);
    fs::create_directories(models);
    row.seed();
    const auto copy = installed::extension(row.extension);
    EXPECT_EQ(copy.state, row.state);
    if (row.state == State::unverifiable) {
      EXPECT_EQ(copy.reason.rfind(row.reason, 0), 0u) << copy.reason;
    }
    if (row.state == State::damaged) {
      EXPECT_NE(copy.expected, copy.found);
      EXPECT_EQ(copy.found, sha256_hex(test::read_file(copy.path)));
    }
  }
  // A damaged built-in file names the build's digest.
  fs::remove_all(models);
  write_file(models / "face_recognition_sface_2021dec.onnx", "junk");
  const auto junk = installed::file("face_recognition_sface_2021dec.onnx");
  EXPECT_EQ(junk.state, State::damaged);
  EXPECT_EQ(junk.path, models / "face_recognition_sface_2021dec.onnx");
  EXPECT_EQ(junk.expected, settings::sface().sha256);
  EXPECT_EQ(junk.found, sha256_hex("junk"));
  EXPECT_EQ(installed::file("sface.onnx").state, State::absent);
  // So do the files and packages whose digests other projects pin.
  write_file(models / "depth_anything_v2_small.onnx", "junk");
  EXPECT_EQ(installed::extension("depth").expected, settings::depth().sha256);
  for (std::string_view extension : {"masks", "denoise"}) {
    SCOPED_TRACE(extension);
    const auto* definition = extensions::definition_of(extension);
    write_file(models / (std::string(definition->package) + ".dtmodel"), "junk");
    const auto package = installed::extension(extension);
    EXPECT_EQ(package.state, State::damaged);
    EXPECT_EQ(package.expected, settings::package_sha256(definition->package));
    EXPECT_EQ(package.found, sha256_hex("junk"));
  }
}

}  // namespace
}  // namespace lumaret::ai
