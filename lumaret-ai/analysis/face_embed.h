// Face identity vectors: 128 floats of unit length per 112×112 face crop, so
// the dot product of two embeddings is their cosine similarity.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "lumaret-ai/protocol/model_inputs.h"
#include "lumaret-ai/runtime/onnx_model.h"
#include "lumaret-core/result.h"

namespace lumaret::ai {

inline constexpr std::size_t kCropSide = model_inputs::kFaceCropSide;
inline constexpr std::size_t kCropBytes = kCropSide * kCropSide * 3;
inline constexpr std::size_t kEmbeddingSize = model_inputs::kIdentityFloats;
inline constexpr float kMinNorm = 1e-6f;

using Embedding = std::array<float, kEmbeddingSize>;

// The model input for a crop of kCropBytes: 3 × 112 × 112 floats, planes in
// the crop's own channel order, byte values as they are.
void fill_crop_input(std::span<const std::uint8_t> crop, std::span<float> out);

// Divides by the Euclidean length, never by less than kMinNorm, so an
// all-zero vector stays all zeros.
Embedding normalise(std::span<const float, kEmbeddingSize> raw);

class FaceEmbedder {
 public:
  // The model file through ensure_model, on a CPU session.
  static Result<FaceEmbedder> open();
  // A model file already in place (tests, benchmarks).
  static Result<FaceEmbedder> open_at(const std::filesystem::path& path);
  // The model file exists in the models directory; nothing is opened.
  static bool is_ready();
  // Over a session whose graph open checked.
  explicit FaceEmbedder(SingleSession session);

  // One run per crop, in order: first input [1, 3, 112, 112] float32, first
  // output 128 float32 (checked at open: "model has no input", "model has no
  // output"). A crop of another size fails with "face must be 112×112 RGB"
  // when its turn comes; an output of another size with "embedding has {}
  // values". Any failure discards the whole batch.
  Result<std::vector<Embedding>> embed(std::span<const std::span<const std::uint8_t>> crops);

 private:
  SingleSession session_;
  std::vector<float> tensor_;  // reused input buffer
};

}  // namespace lumaret::ai
