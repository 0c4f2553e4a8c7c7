#include "lumaret-ai/download.h"

#include "lumaret-ai/models_dir.h"

namespace lumaret::ai {

// Placeholder until the downloader lands: every record is refused.
namespace files {
#define LUMARET_FILE(fn, file_name) \
  const ModelFile& fn() { static const ModelFile f{file_name, "", "", ""}; return f; }
LUMARET_FILE(yunet, "face_detection_yunet_2023mar.onnx")
LUMARET_FILE(sface, "face_recognition_sface_2021dec.onnx")
LUMARET_FILE(depth, "depth_anything_v2_small.onnx")
LUMARET_FILE(parts, "selfie_multiclass_256x256.onnx")
LUMARET_FILE(lama, "inpainting_lama_2025jan.onnx")
LUMARET_FILE(sdxl_text, "sdxl-text-coreml.zip")
LUMARET_FILE(sdxl_inpaint, "sdxl-inpaint-1024-coreml.zip")
LUMARET_FILE(moebius, "moebius-ft_places2-512-coreml.zip")
#undef LUMARET_FILE
}  // namespace files

Result<std::filesystem::path> ensure_model(const ModelFile& file) {
  return fail("{}: download", file.name);
}

std::string hex(std::span<const std::uint8_t, 32> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (auto byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::filesystem::path part_path(const std::filesystem::path& file) {
  auto part = file;
  part.replace_extension("part");
  return part;
}

}  // namespace lumaret::ai
