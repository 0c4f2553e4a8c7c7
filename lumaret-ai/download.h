// Downloadable model files: the built-in records, and ensure_model, which
// returns the path of a copy verified by SHA-256, downloading it when it is
// missing or damaged.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "lumaret-core/result.h"
#include "lumaret-core/sha256.h"

namespace lumaret::ai {

// A downloadable file. Empty `url` or `sha256` means the setting is not known
// in this build (it can come from the model manifest); such a file is never
// installed. Empty `fallback_url` means none.
struct ModelFile {
  std::string_view name;
  std::string url;
  std::string sha256;
  std::string fallback_url;
  // The settings this build lacks for the file, in words ("the SHA-256
  // digest and the vendor model update server"); empty when complete.
  std::string missing;
};

namespace files {
const ModelFile& yunet();         // face_detection_yunet_2023mar.onnx
const ModelFile& sface();         // face_recognition_sface_2021dec.onnx
const ModelFile& depth();         // depth_anything_v2_small.onnx
const ModelFile& parts();         // selfie_multiclass_256x256.onnx
const ModelFile& lama();          // inpainting_lama_2025jan.onnx
const ModelFile& sdxl_text();     // sdxl-text-coreml.zip
const ModelFile& sdxl_inpaint();  // sdxl-inpaint-1024-coreml.zip
const ModelFile& moebius();       // moebius-ft_places2-512-coreml.zip
// The eight records above, in that order.
const std::array<const ModelFile*, 8>& all();
}  // namespace files

// The path of a verified copy of `file` in the models directory: an existing
// copy is hashed and returned when it matches; otherwise the file is
// downloaded (url, then fallback_url) into its part file, hashed as it
// arrives, and renamed into place once it matched. A manifest entry for the
// file's name (manifest.h) replaces the record. A record without a digest or
// address is refused before anything is touched. Blocking, no time limit.
//
// Processes sharing the models directory take turns: the part file is locked
// for the whole download, and a process that waited for the lock returns the
// copy the other one verified instead of downloading again.
Result<std::filesystem::path> ensure_model(const ModelFile& file);

// 64 lowercase hexadecimal digits (lumaret-core/sha256.h).
using lumaret::hex;

}  // namespace lumaret::ai
