// LaMa inpainting: one ONNX session over "inpainting_lama_2025jan.onnx" that
// fills the masked part of a 512 × 512 picture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumaret-ai/session.h"
#include "lumaret-core/result.h"

namespace lumaret::ai::lama {

class Inpainter {
 public:
  // Fetches the model file (ensure_model) and opens it with the session
  // recipe, with Core ML only when `options` are given.
  static Result<Inpainter> open_with(const std::optional<CoreMlOptions>& options = std::nullopt);

  // True when the model file is a regular file in the models directory.
  static bool is_ready();

  // `picture`: 512 × 512 RGB (786432 bytes); `mask`: 512 × 512 (262144
  // bytes), non-zero = fill. Returns the network's whole 512 × 512 RGB
  // picture, rounded and clamped; pixels outside the mask are not restored.
  //   "image": Float32 [1, 3, 512, 512], planar R, G, B / 255, 0 where masked
  //   "mask":  Float32 [1, 1, 512, 512], 1 where masked, else 0
  //   first output: 786432 floats, planar R, G, B on a 0..255 scale
  // Errors: "picture must be 512×512 RGB", "mask must be 512×512",
  // "LaMa output" (over the reading error), "LaMa returned {} values".
  Result<std::vector<std::uint8_t>> inpaint(std::span<const std::uint8_t> picture, std::span<const std::uint8_t> mask);

 private:
  Inpainter(std::unique_ptr<Ort::Session> session, std::string output)
      : session_(std::move(session)), output_(std::move(output)) {}

  std::unique_ptr<Ort::Session> session_;
  std::string output_;
};

// Planar R, G, B values on a 0..255 scale to interleaved bytes: rounded half
// away from zero, clamped to 0..255, NaN to 0.
std::vector<std::uint8_t> interleave_bytes(std::span<const float> planar);

}  // namespace lumaret::ai::lama
