// The name of every model file, package and cache under a models directory
// `dir`: nothing else builds a name there. Pure functions of their
// arguments: nothing is looked up, created or checked on disk.
#pragma once

#include <filesystem>
#include <string_view>

namespace lumaret::ai::model_paths {

// A downloaded file (an ONNX model or a Core ML archive) under its
// published name, e.g. "depth_anything_v2_small.onnx".
std::filesystem::path model_file(const std::filesystem::path& dir, std::string_view name);

// The part file a download of `file` is written to before it is verified:
// the extension replaced by "part" ("sdxl-text-coreml.zip" →
// "sdxl-text-coreml.part").
std::filesystem::path part_file(const std::filesystem::path& file);

// A model package "{name}.dtmodel", and "{name}.dtmodel.part" while it
// downloads.
std::filesystem::path package(const std::filesystem::path& dir, std::string_view name);
std::filesystem::path package_part(const std::filesystem::path& dir, std::string_view name);

// The folders of the Core ML models: the remover's "moebius-512", expand's
// "sdxl-inpaint-1024" and the text model's "sdxl-text".
std::filesystem::path remover_folder(const std::filesystem::path& dir);
std::filesystem::path expand_folder(const std::filesystem::path& dir);
std::filesystem::path text_folder(const std::filesystem::path& dir);

// In such a folder: a model's package "{model}.mlpackage" as unpacked from
// its archive, and its compiled cache entry "{model}.mlmodelc".
std::filesystem::path coreml_package(const std::filesystem::path& folder, std::string_view model);
std::filesystem::path compiled_model(const std::filesystem::path& folder, std::string_view model);

// The cache entry of any package: its path with the extension replaced by
// "mlmodelc", and the staging directory a fresh compile is copied into
// first, the extension replaced by "mlmodelc.part".
std::filesystem::path compiled_of(const std::filesystem::path& package);
std::filesystem::path compiled_staging(const std::filesystem::path& package);

// Files that come with the Core ML archives: expand's stored prompt
// embeddings "embeds.f16", the tokenizer's "vocab.json" and "merges.txt".
std::filesystem::path prompt_embeddings(const std::filesystem::path& folder);
std::filesystem::path vocabulary(const std::filesystem::path& folder);
std::filesystem::path merges(const std::filesystem::path& folder);

// The Core ML execution provider's caches under "coreml-cache": the
// segmentation encoder's "cpu+ane/mlprogram" and the RAW denoiser's
// "rawdenoise".
std::filesystem::path encoder_cache(const std::filesystem::path& dir);
std::filesystem::path rawdenoise_cache(const std::filesystem::path& dir);

}  // namespace lumaret::ai::model_paths
