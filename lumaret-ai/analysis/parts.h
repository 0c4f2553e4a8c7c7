// Portrait parts: six class scores per pixel of a 256×256 picture, as bytes.
// Which class means what is the caller's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "lumaret-ai/protocol/model_inputs.h"
#include "lumaret-ai/runtime/onnx_model.h"
#include "lumaret-core/result.h"

namespace lumaret::ai::parts {

inline constexpr std::size_t kSide = model_inputs::kPartsSide;
inline constexpr std::size_t kPictureBytes = kSide * kSide * 3;
inline constexpr std::size_t kMapSize = kSide * kSide * 6;

// The model input for an RGB picture: the same interleaved layout, each
// byte / 255.
void fill_input(std::span<const std::uint8_t> picture, std::span<float> out);

// round(v × 255), halves away from zero, clamped to 0 … 255; NaN gives 0.
std::vector<std::uint8_t> quantise(std::span<const float> scores);

class Parser {
 public:
  // The model file through ensure_model, on a CPU session.
  static Result<Parser> open();
  // A model file already in place (tests, benchmarks).
  static Result<Parser> open_at(const std::filesystem::path& path);
  // The model file exists in the models directory; nothing is opened.
  static bool is_ready();
  // Over a session whose graph open checked.
  explicit Parser(SingleSession session);

  // First input [1, 256, 256, 3] float32; first output 393216 float32,
  // returned as bytes in the output's own order (checked at open: "model has
  // no input", and "parts output" around a missing output or one of another
  // element type). Fails with "picture must be 256×256 RGB" on a buffer of
  // another size, "parts output" around an unreadable output and "parts
  // model returned {} values" on one of another size.
  Result<std::vector<std::uint8_t>> parse(std::span<const std::uint8_t> picture);

 private:
  SingleSession session_;
  std::vector<float> tensor_;  // reused input buffer
};

}  // namespace lumaret::ai::parts
