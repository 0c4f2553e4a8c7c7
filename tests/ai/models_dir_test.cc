// Every name under the models directory, as the files lie on disk: a
// changed name here would strand what earlier installs left there.
#include "lumaret-ai/models_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace lumaret::ai {
namespace {

namespace fs = std::filesystem;

TEST(ModelsDirPaths, EveryNameInTheDirectory) {
  const fs::path dir = "/m";
  const fs::path remover = paths::remover_folder(dir);
  const fs::path text = paths::text_folder(dir);
  const fs::path package = paths::coreml_package(remover, "unet");
  struct Row {
    const char* name;
    fs::path path;
    std::string expected;
  };
  const Row rows[] = {
      {"model file", paths::model_file(dir, "depth_anything_v2_small.onnx"), "/m/depth_anything_v2_small.onnx"},
      {"model part file", paths::part_file(paths::model_file(dir, "face_detection_yunet_2023mar.onnx")),
       "/m/face_detection_yunet_2023mar.part"},
      {"archive part file", paths::part_file(paths::model_file(dir, "moebius-ft_places2-512-coreml.zip")),
       "/m/moebius-ft_places2-512-coreml.part"},
      {"package", paths::package(dir, "mask-object-sam21-small"), "/m/mask-object-sam21-small.dtmodel"},
      {"package part file", paths::package_part(dir, "rawdenoise-nind"), "/m/rawdenoise-nind.dtmodel.part"},
      {"remover folder", remover, "/m/moebius-512"},
      {"expand folder", paths::expand_folder(dir), "/m/sdxl-inpaint-1024"},
      {"text folder", text, "/m/sdxl-text"},
      {"Core ML package", package, "/m/moebius-512/unet.mlpackage"},
      {"compiled model", paths::compiled_model(remover, "vae_encoder"), "/m/moebius-512/vae_encoder.mlmodelc"},
      {"compiled from a package", paths::compiled_of(package), "/m/moebius-512/unet.mlmodelc"},
      {"compile staging", paths::compiled_staging(package), "/m/moebius-512/unet.mlmodelc.part"},
      {"text model", paths::compiled_model(text, "text"), "/m/sdxl-text/text.mlmodelc"},
      {"prompt embeddings", paths::prompt_embeddings(paths::expand_folder(dir)), "/m/sdxl-inpaint-1024/embeds.f16"},
      {"vocabulary", paths::vocabulary(text), "/m/sdxl-text/vocab.json"},
      {"merges", paths::merges(text), "/m/sdxl-text/merges.txt"},
      {"encoder cache", paths::encoder_cache(dir), "/m/coreml-cache/cpu+ane/mlprogram"},
      {"denoiser cache", paths::rawdenoise_cache(dir), "/m/coreml-cache/rawdenoise"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.path, fs::path(row.expected));
  }
}

// An empty LUMARET_MODELS means the current directory: names stay relative.
TEST(ModelsDirPaths, AnEmptyDirectoryGivesRelativeNames) {
  EXPECT_EQ(paths::model_file("", "selfie_multiclass_256x256.onnx"), fs::path("selfie_multiclass_256x256.onnx"));
  EXPECT_EQ(paths::package("", "rawdenoise-nind"), fs::path("rawdenoise-nind.dtmodel"));
  EXPECT_EQ(paths::encoder_cache(""), fs::path("coreml-cache/cpu+ane/mlprogram"));
}

}  // namespace
}  // namespace lumaret::ai
