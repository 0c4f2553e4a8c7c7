// Point-prompted segmentation model: an image encoder run once per picture
// and a light mask decoder run once per set of prompt points.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumaret-ai/imaging/lanczos.h"
#include "lumaret-ai/runtime/coreml_options.h"
#include "lumaret-core/result.h"

namespace Ort {
struct Session;
struct Value;
}

namespace lumaret::ai::sam {

inline constexpr std::uint32_t kSide = 1024;  // the encoder's square frame

// The encoder's outputs for one picture.
struct ImageEmbedding {
  std::vector<float> image_embed;       // 1 × 256 × 64 × 64
  std::vector<float> high_res_feats_0;  // 1 × 32 × 256 × 256
  std::vector<float> high_res_feats_1;  // 1 × 64 × 128 × 128
};

// x, y as fractions of the picture's width and height (or, for the decoder,
// pixels of the 1024 frame); the label goes to the decoder unchanged.
struct PromptPoint {
  float x = 0;
  float y = 0;
  float label = 0;
};

struct MaskPrediction {
  std::vector<float> masks;  // 3 × size × size logits, row-major
  std::uint32_t size = 0;
  std::optional<std::vector<float>> low_res_masks;  // 3 × 256 × 256
  std::array<float, 3> iou{};

  // The index of the highest iou; ties go to the lower index.
  std::size_t best() const;
  // The best-scored candidate, replaced by a strictly larger one (more
  // positive logits) whose iou is at least 0.5 and which covers at most a
  // quarter of the frame.
  std::size_t whole() const;
  // Candidate k's logits.
  std::span<const float> candidate(std::size_t k) const;
};

// Logits to mask bytes: round(255 / (1 + e^-v)), halves away from zero.
std::vector<std::uint8_t> mask_bytes(std::span<const float> logits);
// The same into `out`, which holds as many bytes as there are logits.
void mask_bytes(std::span<const float> logits, std::span<std::uint8_t> out);

// The 1 × 3 × 1024 × 1024 encoder input: a Lanczos-3 resize to 1024 × 1024
// (aspect not kept), then (v / 255 - mean) / std per channel with the
// ImageNet mean and deviation, planar R, G, B. `rgb` holds at least
// width × height × 3 bytes.
Result<std::vector<float>> preprocess(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                      std::uint32_t height);
// The same as a stream fed the picture's bytes as they arrive, into `tensor`
// (3 × 1024 × 1024 values, written once finish() returned).
Result<LanczosStream> preprocess_stream(std::uint32_t width, std::uint32_t height, std::span<float> tensor);

// One named run output as read back: a float tensor's shape and values, or
// why it is not one.
struct TensorView {
  std::string name;
  std::vector<std::int64_t> shape;
  std::span<const float> values;
  std::optional<Error> not_float;
};

// The named output's values, whose count must equal the product of `dims`
// ("model has no output {}", "{}: shape {} does not match expected {}").
Result<std::vector<float>> take(std::span<const TensorView> outputs, std::string_view name,
                                std::span<const std::int64_t> dims);
// The "masks" output, which must be 1 × 3 × S × S with S > 0: S and the values.
Result<std::pair<std::uint32_t, std::vector<float>>> take_square(std::span<const TensorView> outputs);

class Encoder {
 public:
  // A session over the encoder graph; with `cpu_only` clear, on Core ML.
  // The graph must have the input and outputs below, all float32 ("model
  // has no output {name}" and the like).
  static Result<Encoder> open(std::span<const std::uint8_t> graph, bool cpu_only, const CoreMlOptions& options);
  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;
  ~Encoder();

  // Input "image" 1 × 3 × 1024 × 1024 floats (exactly that many, else
  // "preprocessed image has {} values"); outputs "image_embed",
  // "high_res_feats_0", "high_res_feats_1" of the embedding's shapes.
  Result<ImageEmbedding> encode(std::span<const float> tensor);

 private:
  explicit Encoder(std::unique_ptr<Ort::Session> session);
  std::unique_ptr<Ort::Session> session_;
  // A graph that states its outputs' shapes writes straight into the
  // embedding: 16 MB neither copied nor held twice (ours and the runtime's).
  bool writes_in_place_ = false;
};

class Decoder {
 public:
  // A CPU session over the decoder graph, which must have the inputs below
  // and the outputs "masks" and "iou_predictions", all float32.
  static Result<Decoder> open(std::span<const std::uint8_t> graph);
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  ~Decoder();

  // Inputs "image_embed", "high_res_feats_0", "high_res_feats_1",
  // "point_coords" 1 × N × 2 (pixels of the 1024 frame), "point_labels"
  // 1 × N, "mask_input" 1 × 1 × 256 × 256 zeros, "has_mask_input" [0];
  // outputs "masks" 1 × 3 × S × S, "iou_predictions" 1 × 3 and, when the
  // graph has it, "low_res_masks" 1 × 3 × 256 × 256. At least one point.
  Result<MaskPrediction> predict(const ImageEmbedding& embedding, std::span<const PromptPoint> points);

  // Gives a prediction's buffers back for the next predict to fill.
  void recycle(MaskPrediction&& prediction);

 private:
  explicit Decoder(std::unique_ptr<Ort::Session> session);
  Result<MaskPrediction> run_once(std::span<Ort::Value> inputs, const std::vector<std::string>& outputs);

  std::unique_ptr<Ort::Session> session_;
  bool has_low_res_ = false;
  // A graph that states "masks" as [1, 3, S, S] writes straight into our
  // buffer, kept between requests: 12 MB neither copied nor faulted in anew.
  std::vector<std::int64_t> masks_shape_;
  std::vector<float> spare_;
  // The same for "low_res_masks" stated as [1, 3, 256, 256] (so the graph has it).
  bool low_res_in_place_ = false;
  // Whether the two shapes above were learned from a run rather than stated.
  bool masks_learned_ = false, low_res_learned_ = false;
  std::vector<float> spare_low_res_;
  std::vector<float> no_mask_input_;  // the zeros of "mask_input", made once
};

}  // namespace lumaret::ai::sam
