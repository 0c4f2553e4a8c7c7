// LaMa inpainting: one ONNX session over "inpainting_lama_2025jan.onnx" that
// fills the masked part of a 512 × 512 picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumaret-ai/imaging/planar_bytes.h"
#include "lumaret-ai/protocol/model_inputs.h"
#include "lumaret-ai/runtime/coreml_options.h"
#include "lumaret-core/result.h"

namespace Ort {
struct Session;
}

namespace lumaret::ai::lama {

inline constexpr std::size_t kSide = model_inputs::kRemovalSide;
inline constexpr std::size_t kPictureBytes = kSide * kSide * 3;  // RGB
inline constexpr std::size_t kMaskBytes = kSide * kSide;

class Inpainter {
 public:
  // Fetches the model file (ensure_model) and opens it with the session
  // recipe, with Core ML only when `options` are given. The graph must take
  // "image" and "mask" and give a first output, all float32 ("the LaMa model
  // has no input mask", "LaMa output" around a missing or non-float output).
  static Result<Inpainter> open_with(const std::optional<CoreMlOptions>& options = std::nullopt);

  // True when the model file is a regular file in the models directory.
  static bool is_ready();

  Inpainter(Inpainter&&) noexcept;
  Inpainter& operator=(Inpainter&&) noexcept;
  ~Inpainter();

  // `picture`: 512 × 512 RGB (786432 bytes); `mask`: 512 × 512 (262144
  // bytes), non-zero = fill. Returns the network's whole 512 × 512 RGB
  // picture, rounded and clamped; pixels outside the mask are not restored.
  //   "image": Float32 [1, 3, 512, 512], planar R, G, B / 255, 0 where masked
  //   "mask":  Float32 [1, 1, 512, 512], 1 where masked, else 0
  //   first output: 786432 floats, planar R, G, B on a 0..255 scale
  // Errors: "picture must be 512×512 RGB", "mask must be 512×512",
  // "LaMa output" (over the reading error), "LaMa returned {} values".
  Result<std::vector<std::uint8_t>> inpaint(std::span<const std::uint8_t> picture, std::span<const std::uint8_t> mask);

  // The same picture before it is made into bytes: the network's output,
  // held until the result is dropped, to be converted as it is written.
  Result<PlanarPicture> inpaint_planar(std::span<const std::uint8_t> picture, std::span<const std::uint8_t> mask);

 private:
  Inpainter(std::unique_ptr<Ort::Session> session, std::string output);

  std::unique_ptr<Ort::Session> session_;
  std::string output_;
};

}  // namespace lumaret::ai::lama
