// Relative depth of a 518×518 picture as one byte per pixel, stretched
// between the 1st and 99th percentiles of a sample of the raw values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "lumaret-ai/protocol/model_inputs.h"
#include "lumaret-ai/runtime/onnx_model.h"
#include "lumaret-core/result.h"

namespace lumaret::ai::depth {

inline constexpr std::size_t kSide = model_inputs::kDepthSide;
inline constexpr std::size_t kPictureBytes = kSide * kSide * 3;
inline constexpr std::size_t kMapSize = kSide * kSide;
inline constexpr std::size_t kInputFloats = 3 * kMapSize;  // one float per byte, as planes
// One value in this many is sampled for the percentiles.
inline constexpr std::size_t kSampleStep = 7;
inline constexpr float kMinRange = 1e-6f;

// The model input for an RGB picture of kPictureBytes: 3 × 518 × 518 floats,
// planes R, G, B, each (byte / 255 − mean) / std with ImageNet's mean and std.
void fill_input(std::span<const std::uint8_t> picture, std::span<float> out);
// The same for a run of whole pixels starting at pixel `first`, so a picture
// can be converted as it arrives.
void fill_input(std::span<const std::uint8_t> pixels, std::size_t first, std::span<float> out);

// n bytes for n values: (v − lo) / max(hi − lo, 1e-6) clamped to 0 … 1 and
// rounded (halves away from zero) to 0 … 255, NaN to 0; lo and hi are the
// 1st and 99th percentiles, by the total order of floats, of every seventh
// value. A larger value never gives a smaller byte.
std::vector<std::uint8_t> spread(std::span<const float> values);

class Estimator {
 public:
  // The model file through ensure_model, on a CPU session.
  static Result<Estimator> open();
  // A model file already in place (tests, benchmarks).
  static Result<Estimator> open_at(const std::filesystem::path& path);
  // The model file exists in the models directory; nothing is opened.
  static bool is_ready();
  // Over a session whose graph open checked.
  explicit Estimator(SingleSession session);

  // First input [1, 3, 518, 518] float32; first output 518 × 518 float32,
  // row by row (checked at open: "model has no input", and "depth output"
  // around a missing output or one of another element type). Fails with
  // "picture must be 518×518 RGB" on a buffer of another size, "depth
  // output" around an unreadable output and "depth model returned {}
  // values" on an output of another size.
  Result<std::vector<std::uint8_t>> estimate(std::span<const std::uint8_t> picture);
  // The same from a model input that fill_input made (3 × 518 × 518 floats;
  // another size fails as a picture of another size does).
  Result<std::vector<std::uint8_t>> estimate_input(std::span<float> input);

 private:
  SingleSession session_;
  std::vector<float> tensor_;  // estimate's input buffer, sized on first use
};

}  // namespace lumaret::ai::depth
