// Where the model files and packages come from: the hosts that serve them,
// and what this build knows of each one's address and digest. A host or digest that is not
// known here stays empty; LUMARET_MODEL_MANIFEST can supply it (manifest.h),
// and until then ensure_model refuses the file rather than install it
// unverified.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "lumaret-ai/protocol/model_file.h"

namespace lumaret::ai::settings {

// Base address of the public code-hosting service (no final slash).
inline constexpr std::string_view kCodeHost = "https://github.com";
// Base address of the public model hub.
inline constexpr std::string_view kModelHub = "https://huggingface.co";
// Base address of our own model update server, "https://host"; set by a release.
inline constexpr std::string_view kVendorUpdates = "";
// Our publishing account on the model hub; set by a release.
inline constexpr std::string_view kHubAccount = "";

// The model packages, by name, and the darktable-ai release they are taken
// from.
inline constexpr std::array<std::string_view, 2> kPackageNames{"rawdenoise-nind", "mask-object-sam21-small"};
inline constexpr std::string_view kPackageRelease = "release-5.6.0";

// The release asset of the package `name` on the code-hosting service.
std::string package_url(std::string_view name);

// The built-in SHA-256 of the package `name`; empty when this build does not
// know it (a release sets it), and then only a manifest entry installs it.
std::string_view package_sha256(std::string_view name);

// The built-in records of the model files.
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

}  // namespace lumaret::ai::settings
