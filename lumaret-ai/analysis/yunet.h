// Face detection with YuNet: boxes, confidences and five landmarks in the
// pixels of a 640×640 picture.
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

namespace lumaret::ai::yunet {

inline constexpr int kSide = model_inputs::kFacesSide;
inline constexpr std::size_t kPictureBytes = std::size_t{kSide} * kSide * 3;
inline constexpr std::size_t kInputFloats = kPictureBytes;  // one float per byte, as planes
inline constexpr float kMinScore = 0.8f;
inline constexpr float kMaxOverlap = 0.3f;
// Floats per face on the wire: x, y, w, h, score, then x0, y0 … x4, y4.
inline constexpr std::size_t kFaceFloats = 15;

// Coordinates are pixels of the 640×640 input and may lie outside it.
struct Face {
  float x = 0, y = 0, w = 0, h = 0;  // top-left corner and size of the box
  float score = 0;                   // 0 … 1
  std::array<float, 10> landmarks{};  // five (x, y) points in the model's order
};

// The model input for an RGB picture of kPictureBytes: 3 × 640 × 640 floats,
// planes B, G, R, byte values as they are. `out` holds 3 × 640 × 640 floats.
void fill_input(std::span<const std::uint8_t> picture, std::span<float> out);
// The same for a run of whole pixels starting at pixel `first`, so a picture
// can be converted as it arrives.
void fill_input(std::span<const std::uint8_t> pixels, std::size_t first, std::span<float> out);

// One stride's outputs: one cls and obj value per anchor, four bbox and ten
// kps values per anchor; anchors run row by row over a (640 / stride) grid.
struct StrideOutputs {
  std::span<const float> cls, obj, bbox, kps;
};

// Appends the anchors scoring at least kMinScore to `candidates`, in anchor
// order. Fails when bbox or kps are too short for the anchor count.
Status decode(int stride, const StrideOutputs& outputs, std::vector<Face>& candidates);

// Highest score first (stable, so ties keep collection order); a candidate
// is dropped when it overlaps a kept face with intersection over union above
// kMaxOverlap. Boxes of no area overlap nothing.
std::vector<Face> suppress(std::vector<Face> candidates);

// Faces as kFaceFloats floats each, in order.
std::vector<float> to_floats(std::span<const Face> faces);

class Detector {
 public:
  // The model file through ensure_model, on a CPU session.
  static Result<Detector> open();
  // A model file already in place (tests, benchmarks).
  static Result<Detector> open_at(const std::filesystem::path& path);
  // The model file exists in the models directory; nothing is opened.
  static bool is_ready();
  // Over a session whose graph open checked.
  explicit Detector(SingleSession session);

  // Tensors: first input [1, 3, 640, 640] float32 (B, G, R planes, 0 …
  // 255); outputs "cls_{s}", "obj_{s}" [1, N, 1], "bbox_{s}" [1, N, 4] and
  // "kps_{s}" [1, N, 10] float32 for s = 8, 16, 32 (checked at open: "face
  // model has no output {name}"). Fails with "picture must be 640×640 RGB"
  // on a buffer of another size.
  Result<std::vector<Face>> detect(std::span<const std::uint8_t> picture);
  // The same on a model input already filled by fill_input: 3 × 640 × 640
  // floats, which the run may use as scratch.
  Result<std::vector<Face>> detect_input(std::span<float> input);

 private:
  SingleSession session_;
  std::vector<float> tensor_;  // detect's input buffer, sized on first use
};

}  // namespace lumaret::ai::yunet
