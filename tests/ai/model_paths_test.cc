// Every name under the models directory, as the files lie on disk: a
// changed name here would strand what earlier installs left there.
#include "lumaret-ai/protocol/model_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace lumaret::ai {
namespace {

namespace fs = std::filesystem;

TEST(ModelPaths, EveryNameInTheDirectory) {
  const fs::path dir = "/m";
  const fs::path remover = model_paths::remover_folder(dir);
  const fs::path text = model_paths::text_folder(dir);
  const fs::path package = model_paths::coreml_package(remover, "unet");
  struct Row {
    const char* name;
    fs::path path;
    std::string expected;
  };
  const Row rows[] = {
      {"model file", model_paths::model_file(dir, "depth_anything_v2_small.onnx"), "/m/depth_anything_v2_small.onnx"},
      {"model part file", model_paths::part_file(model_paths::model_file(dir, "face_detection_yunet_2023mar.onnx")),
       "/m/face_detection_yunet_2023mar.part"},
      {"archive part file", model_paths::part_file(model_paths::model_file(dir, "moebius-ft_places2-512-coreml.zip")),
       "/m/moebius-ft_places2-512-coreml.part"},
      {"package", model_paths::package(dir, "mask-object-sam21-small"), "/m/mask-object-sam21-small.dtmodel"},
      {"package part file", model_paths::package_part(dir, "rawdenoise-nind"), "/m/rawdenoise-nind.dtmodel.part"},
      {"remover folder", remover, "/m/moebius-512"},
      {"expand folder", model_paths::expand_folder(dir), "/m/sdxl-inpaint-1024"},
      {"text folder", text, "/m/sdxl-text"},
      {"Core ML package", package, "/m/moebius-512/unet.mlpackage"},
      {"compiled model", model_paths::compiled_model(remover, "vae_encoder"), "/m/moebius-512/vae_encoder.mlmodelc"},
      {"compiled from a package", model_paths::compiled_of(package), "/m/moebius-512/unet.mlmodelc"},
      {"compile staging", model_paths::compiled_staging(package), "/m/moebius-512/unet.mlmodelc.part"},
      {"text model", model_paths::compiled_model(text, "text"), "/m/sdxl-text/text.mlmodelc"},
      {"prompt embeddings", model_paths::prompt_embeddings(model_paths::expand_folder(dir)), "/m/sdxl-inpaint-1024/embeds.f16"},
      {"vocabulary", model_paths::vocabulary(text), "/m/sdxl-text/vocab.json"},
      {"merges", model_paths::merges(text), "/m/sdxl-text/merges.txt"},
      {"encoder cache", model_paths::encoder_cache(dir), "/m/coreml-cache/cpu+ane/mlprogram"},
      {"denoiser cache", model_paths::rawdenoise_cache(dir), "/m/coreml-cache/rawdenoise"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.path, fs::path(row.expected));
  }
}

// An empty directory path keeps the names relative.
TEST(ModelPaths, AnEmptyDirectoryGivesRelativeNames) {
  EXPECT_EQ(model_paths::model_file("", "selfie_multiclass_256x256.onnx"), fs::path("selfie_multiclass_256x256.onnx"));
  EXPECT_EQ(model_paths::package("", "rawdenoise-nind"), fs::path("rawdenoise-nind.dtmodel"));
  EXPECT_EQ(model_paths::encoder_cache(""), fs::path("coreml-cache/cpu+ane/mlprogram"));
}

TEST(PartPath, TheExtensionIsReplaced) {
  EXPECT_EQ(model_paths::part_file("/m/depth_anything_v2_small.onnx"), fs::path("/m/depth_anything_v2_small.part"));
  EXPECT_EQ(model_paths::part_file("/m/sdxl-text-coreml.zip"), fs::path("/m/sdxl-text-coreml.part"));
}

}  // namespace
}  // namespace lumaret::ai
