/*
 * Segments a picture from prompt points in two stages. The encoder turns a resized, normalised
 * picture into three feature tensors, and the decoder combines these with the points into three
 * candidate masks of logits with a predicted quality for each. One embedding can serve many
 * predictions, since the decoder only reads it. Where an output's shape is known beforehand, the
 * run writes straight into vectors owned here; otherwise the output is checked and copied. The
 * rest picks a candidate and turns logits into mask bytes.
 */
#include "lumaret-ai/analysis/sam.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lumaret-ai/imaging/lanczos.h"
#include "lumaret-ai/runtime/onnx_model.h"
#include "lumaret-ai/runtime/session.h"
#include "lumaret-ai/imaging/vector_clones.h"

namespace lumaret::ai::sam {
namespace {

constexpr std::array<std::int64_t, 4> kImageShape{1, 3, kSide, kSide};
constexpr std::array<std::int64_t, 4> kEmbedShape{1, 256, 64, 64};
constexpr std::array<std::int64_t, 4> kFeats0Shape{1, 32, 256, 256};
constexpr std::array<std::int64_t, 4> kFeats1Shape{1, 64, 128, 128};
constexpr std::array<std::int64_t, 4> kMaskInputShape{1, 1, 256, 256};
constexpr std::array<std::int64_t, 4> kLowResShape{1, 3, 256, 256};
constexpr std::array<std::int64_t, 2> kIouShape{1, 3};

constexpr TensorSpec kEncoderTensors[] = {
    {Port::Input, "image", Element::Float32},
    {Port::Output, "image_embed", Element::Float32},
    {Port::Output, "high_res_feats_0", Element::Float32},
    {Port::Output, "high_res_feats_1", Element::Float32},
};
// "low_res_masks" is optional: predict returns it when the graph has it.
constexpr TensorSpec kDecoderTensors[] = {
    {Port::Input, "image_embed", Element::Float32},      {Port::Input, "high_res_feats_0", Element::Float32},
    {Port::Input, "high_res_feats_1", Element::Float32}, {Port::Input, "point_coords", Element::Float32},
    {Port::Input, "point_labels", Element::Float32},     {Port::Input, "mask_input", Element::Float32},
    {Port::Input, "has_mask_input", Element::Float32},   {Port::Output, "masks", Element::Float32},
    {Port::Output, "iou_predictions", Element::Float32},
};

// The run's outputs as views; they borrow from `values`.
std::vector<TensorView> views(const std::vector<std::string>& names, const std::vector<Ort::Value>& values) {
  std::vector<TensorView> out;
  // Stops at the shorter list, so a name without a value gets no view and is later reported as a
  // missing output.
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    TensorView view{names[i], {}, {}, std::nullopt};
    if (auto floats = float_output(values[i])) {
      view.shape = std::move(floats->shape);
      view.values = floats->values;
    } else {
      // The error is kept with the view instead of failing at once, so a non-float output matters
      // only when it is asked for by name.
      view.not_float = std::move(floats.error());
    }
    out.push_back(std::move(view));
  }
  return out;
}

// The pointer returned leads into the caller's views and is valid no longer than they are.
Result<const TensorView*> find(std::span<const TensorView> outputs, std::string_view name) {
  for (const auto& view : outputs) {
    if (view.name != name) continue;
    if (view.not_float) return fail(Error(*view.not_float).context(std::string(name)));
    return &view;
  }
  return fail("model has no output {}", name);
}

// ORT only reads its inputs; the C API takes them as mutable memory.
std::span<float> mutable_input(std::span<const float> values) {
  return {const_cast<float*>(values.data()), values.size()};
}

}  // namespace

std::size_t MaskPrediction::best() const {
  // Strict comparisons give ties to the lower index: scores of 0.7, 0.9 and 0.9 choose candidate
  // 1.
  std::size_t best = iou[1] > iou[0] ? 1 : 0;
  if (iou[2] > iou[best]) best = 2;
  return best;
}

// Prefers the largest plausible candidate over the best-scored one. Starting from best(), it moves
// to a larger mask that scores at least 0.5 and covers at most a quarter of the frame. With a
// frame of 10000, areas 500, 2000 and 6000 and scores 0.9, 0.7 and 0.6, it goes from 0 to 1 and
// rejects 2, since 4 × 6000 exceeds the frame. A best candidate already above a quarter stays
// chosen, as no eligible one can be larger.
std::size_t MaskPrediction::whole() const {
  const std::size_t frame = static_cast<std::size_t>(size) * size;
  auto area = [&](std::size_t k) {
    auto logits = candidate(k);
    // A logit above 0 is a probability above one half, so the area needs no sigmoid.
    return static_cast<std::size_t>(std::count_if(logits.begin(), logits.end(), [](float v) { return v > 0; }));
  };
  // Each candidate is a frame of logits: count each once.
  const std::size_t areas[3] = {area(0), area(1), area(2)};
  std::size_t chosen = best();
  for (std::size_t k = 0; k < 3; ++k)
    if (iou[k] >= 0.5f && 4 * areas[k] <= frame && areas[chosen] < areas[k]) chosen = k;
  return chosen;
}

// The candidates lie one after another in masks, each size × size floats. k must be below 3, and
// the span borrows from this prediction.
std::span<const float> MaskPrediction::candidate(std::size_t k) const {
  const std::size_t frame = static_cast<std::size_t>(size) * size;
  return std::span(masks).subspan(k * frame, frame);
}

namespace {

// round(255 / (1 + e^-v)) reaches byte k exactly when v >= logit((k - 0.5) / 255),
// so a mask needs no exponential per pixel. The thresholds' range, clamped
// to, is cut into bins narrower than the gap between two thresholds, so a
// bin holds at most one: the byte is the count of thresholds in the bins
// below, plus one when v reaches the bin's own. Exact, since the bins are
// those of the very float arithmetic the loop does; two independent lookups
// and no select, so that the loop vectorises with gathers.
struct SigmoidBytes {
  static constexpr int kBins = 4096;
  float lo = 0, hi = 0;  // the thresholds of bytes 1 and 255
  float bottom = 0;       // below lo, where a clamped v < lo lands
  float scale = 0;
  // One entry more than kBins, because a value clamped to hi can land on index 4096 itself.
  std::array<std::int32_t, kBins + 1> below{};  // 32-bit, so vector gathers can read it
  std::array<float, kBins + 1> cut{};           // the bin's threshold, or infinity

  SigmoidBytes() {
    std::array<float, 256> threshold{};  // [k]: least float giving at least byte k
    for (int k = 1; k <= 255; ++k) {
      // The logit of (k - 0.5) / 255 simplifies to ln((k - 0.5) / (255.5 - k)). That is about
      // -6.232 for k = 1, 0 for k = 128 and about 6.232 for k = 255.
      const double exact = std::log((k - 0.5) / (255.5 - k));
      float t = static_cast<float>(exact);
      // Rounding to float may fall just below the exact threshold, and that float would then be
      // given byte k too early. The next float up is the least one that really reaches it.
      if (t < exact) t = std::nextafter(t, INFINITY);
      threshold[k] = t;
    }
    lo = threshold[1];
    hi = threshold[255];
    // The margin keeps clamped low values clear of the first threshold: bins are about 0.003 wide,
    // so lo falls in bin 3 while anything clamped to bottom falls in bin 0 and gives byte 0.
    bottom = lo - 0.01f;
    scale = kBins / (hi - bottom);
    // A bin without a threshold keeps infinity, which no clamped value reaches, so it adds nothing
    // to the count.
    cut.fill(INFINITY);
    std::array<int, kBins + 1> in_bin{};
    for (int k = 1; k <= 255; ++k) {
      const int b = bin(clamp(threshold[k]));
      cut[b] = threshold[k];
      ++in_bin[b];
    }
    // A running sum: the count is stored before the bin's own threshold is added, because the
    // lookup decides that one by comparing with cut.
    for (int b = 0, count = 0; b <= kBins; ++b) {
      // A second threshold in one bin would have overwritten the first in cut. The closest pair,
      // around k = 128, is about 0.0157 apart, some five bins.
      assert(in_bin[b] <= 1);
      below[b] = count;
      count += in_bin[b];
    }
  }

  // NaN to bottom: no probability, background.
  float clamp(float v) const { return v >= bottom ? (v < hi ? v : hi) : bottom; }
  // The cast truncates, which equals rounding down here because a clamped value is never under
  // bottom. An unclamped argument could index outside the tables.
  std::int32_t bin(float clamped) const { return static_cast<std::int32_t>((clamped - bottom) * scale); }

  std::uint8_t operator()(float v) const {
    const float c = clamp(v);
    const std::int32_t b = bin(c);
    // For v = 0 the bin is 2049, with 127 thresholds in the bins below and its own cut at 0. Since
    // 0 >= 0 holds, the byte is 127 + 1 = 128.
    return static_cast<std::uint8_t>(below[b] + static_cast<std::int32_t>(c >= cut[b]));
  }
};

const SigmoidBytes kSigmoidBytes;

// Masks are mostly far inside or far outside the object: a block whose
// logits all lie outside the thresholds' range is settled by one vectorised
// comparison; a block with any inside it takes the table.
LUMARET_VECTOR_CLONES
void to_mask_bytes(const float* __restrict in, std::uint8_t* __restrict out, std::size_t count) {
  const SigmoidBytes& table = kSigmoidBytes;
  const float lo = table.lo, hi = table.hi, bottom = table.bottom, scale = table.scale;
  const std::int32_t* __restrict below = table.below.data();
  const float* __restrict cut = table.cut.data();
  constexpr std::size_t kBlock = 32;
  std::size_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    unsigned inside = 0;
    for (std::size_t j = i; j < i + kBlock; ++j) {
      // Provisional bytes: right for logits at or above hi and for those below lo, and overwritten
      // by the second loop if the block has any in between.
      out[j] = in[j] >= hi ? 255 : 0;  // NaN: background
      // Bitwise operators rather than && keep the loop free of branches, which would hinder
      // vectorising.
      inside |= static_cast<unsigned>(in[j] >= lo) & static_cast<unsigned>(in[j] < hi);
    }
    if (!inside) continue;
    for (std::size_t j = i; j < i + kBlock; ++j) {
      const float v = in[j];
      // The same arithmetic as clamp() and bin(), written out for the vectoriser. It must stay
      // identical to them, since the tables were filled through those two functions.
      const float c = v >= bottom ? (v < hi ? v : hi) : bottom;
      const std::int32_t b = static_cast<std::int32_t>((c - bottom) * scale);
      out[j] = static_cast<std::uint8_t>(below[b] + static_cast<std::int32_t>(c >= cut[b]));
    }
  }
  // The remainder of fewer than 32 logits: 100 of them make three blocks and leave four for here.
  for (; i < count; ++i) out[i] = table(in[i]);
}

}  // namespace

std::vector<std::uint8_t> mask_bytes(std::span<const float> logits) {
  std::vector<std::uint8_t> bytes(logits.size());
  mask_bytes(logits, bytes);
  return bytes;
}

void mask_bytes(std::span<const float> logits, std::span<std::uint8_t> out) {
  // The caller provides one byte per logit; the loop below takes its length from the logits alone.
  assert(out.size() == logits.size());
  if (!logits.empty()) to_mask_bytes(logits.data(), out.data(), logits.size());
}

namespace {

// (v / 255 - mean) / std with the ImageNet mean and deviation.
ChannelMap normalisation() {
  // Multiplied out, the formula is v × scale + offset, with scale = 1 / (255 × std) and offset =
  // -mean / std. Red therefore runs from about -2.118 at byte 0 to about 2.249 at byte 255.
  constexpr std::array<float, 3> kMean{0.485f, 0.456f, 0.406f};
  constexpr std::array<float, 3> kStd{0.229f, 0.224f, 0.225f};
  ChannelMap map;
  for (int c = 0; c < 3; ++c) {
    map.scale[c] = 1.0f / (255.0f * kStd[c]);
    map.offset[c] = -kMean[c] / kStd[c];
  }
  return map;
}

}  // namespace

Result<std::vector<float>> preprocess(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                      std::uint32_t height) {
  std::vector<float> tensor(3 * static_cast<std::size_t>(kSide) * kSide);
  if (auto done = resize_planar(rgb, width, height, kSide, kSide, normalisation(), tensor); !done)
    return std::unexpected(std::move(done.error()));
  return tensor;
}

// Uses the same target size and channel map as preprocess, but fills a tensor the caller owns.
Result<LanczosStream> preprocess_stream(std::uint32_t width, std::uint32_t height, std::span<float> tensor) {
  return LanczosStream::start(width, height, kSide, kSide, normalisation(), tensor);
}

// Copies an output, so the result outlives the run's values. Only the number of elements is
// compared with dims: an output of shape [256, 64, 64] passes for [1, 256, 64, 64].
Result<std::vector<float>> take(std::span<const TensorView> outputs, std::string_view name,
                                std::span<const std::int64_t> dims) {
  auto view = find(outputs, name);
  if (!view) return std::unexpected(std::move(view.error()));
  auto expected = element_count(dims);
  if (!expected || *expected != (*view)->values.size())
    return fail("{}: shape [{}] does not match expected [{}]", name, fmt::join((*view)->shape, ", "),
                fmt::join(dims, ", "));
  return std::vector<float>((*view)->values.begin(), (*view)->values.end());
}

// The side S is read from the output, not fixed beforehand. Its sign and upper limit are tested
// before the element count is formed and before it is narrowed to 32 bits.
Result<std::pair<std::uint32_t, std::vector<float>>> take_square(std::span<const TensorView> outputs) {
  auto view = find(outputs, "masks");
  if (!view) return std::unexpected(std::move(view.error()));
  const auto& shape = (*view)->shape;
  if (shape.size() != 4 || shape[0] != 1 || shape[1] != 3 || shape[2] != shape[3] || shape[2] <= 0 ||
      shape[2] > UINT32_MAX || (*view)->values.size() != 3 * static_cast<std::size_t>(shape[2]) * shape[2])
    return fail("masks: unexpected shape [{}], want [1, 3, S, S]", fmt::join(shape, ", "));
  return std::pair{static_cast<std::uint32_t>(shape[2]),
                   std::vector<float>((*view)->values.begin(), (*view)->values.end())};
}

namespace {

// Whether the graph states output `name` as exactly `dims`.
bool declares(const Ort::Session& session, std::string_view name, std::span<const std::int64_t> dims) {
  // A dimension the graph leaves open is reported as a negative number and so does not match. An
  // exception also ends in false, which merely sends the caller down the copying route.
  try {
    const auto names = output_names(session);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] != name) continue;
      const auto info = session.GetOutputTypeInfo(i);
      if (info.GetONNXType() != ONNX_TYPE_TENSOR) return false;
      return std::ranges::equal(info.GetTensorTypeAndShapeInfo().GetShape(), dims);
    }
  } catch (const Ort::Exception&) {
  }
  return false;
}

}  // namespace

Encoder::Encoder(std::unique_ptr<Ort::Session> session) : session_(std::move(session)) {
  // Reads session_, since the parameter has been moved from. All three outputs must be declared,
  // because encode binds either all of them or none.
  writes_in_place_ = declares(*session_, "image_embed", kEmbedShape) &&
                     declares(*session_, "high_res_feats_0", kFeats0Shape) &&
                     declares(*session_, "high_res_feats_1", kFeats1Shape);
}
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;
Encoder::~Encoder() = default;

Result<Encoder> Encoder::open(std::span<const std::uint8_t> graph, bool cpu_only, const CoreMlOptions& options) {
  auto session = checked(build_session(graph, cpu_only, options), {"model", kEncoderTensors});
  if (!session) return std::unexpected(std::move(session.error()));
  return Encoder(std::move(session->session));
}

Result<ImageEmbedding> Encoder::encode(std::span<const float> tensor) {
  if (tensor.size() != 3 * static_cast<std::size_t>(kSide) * kSide)
    return fail("preprocessed image has {} values", tensor.size());
  auto image = float_tensor(mutable_input(tensor), kImageShape);
  if (!image) return std::unexpected(std::move(image.error()));
  const std::vector<std::string> inputs{"image"};
  if (writes_in_place_) {
    static const std::vector<std::string> kOutputs{"image_embed", "high_res_feats_0", "high_res_feats_1"};
    ImageEmbedding embedding;
    std::vector<Ort::Value> values;
    for (auto [buffer, shape] : {std::pair{&embedding.image_embed, std::span(kEmbedShape)},
                                 std::pair{&embedding.high_res_feats_0, std::span(kFeats0Shape)},
                                 std::pair{&embedding.high_res_feats_1, std::span(kFeats1Shape)}}) {
      // The buffer gets its final size before the tensor is made over its memory; a later resize
      // could leave the tensor pointing at freed storage.
      buffer->resize(*element_count(shape));
      auto bound = float_tensor(*buffer, shape);
      if (!bound) return std::unexpected(std::move(bound.error()));
      values.push_back(std::move(*bound));
    }
    // Values and kOutputs pair up by position, so the binding loop above must follow the same
    // order. The run then fills embedding directly.
    if (auto ran = run_into(*session_, inputs, std::span(&*image, 1), kOutputs, values); !ran)
      return std::unexpected(std::move(ran.error()));
    return embedding;
  }
  // At least one shape was not declared as expected, so the runtime allocates the outputs and take
  // checks and copies the three needed.
  const auto outputs = output_names(*session_);
  auto values = run(*session_, inputs, std::span(&*image, 1), outputs);
  if (!values) return std::unexpected(std::move(values.error()));
  const auto found = views(outputs, *values);

  ImageEmbedding embedding;
  auto embed = take(found, "image_embed", kEmbedShape);
  if (!embed) return std::unexpected(std::move(embed.error()));
  auto feats0 = take(found, "high_res_feats_0", kFeats0Shape);
  if (!feats0) return std::unexpected(std::move(feats0.error()));
  auto feats1 = take(found, "high_res_feats_1", kFeats1Shape);
  if (!feats1) return std::unexpected(std::move(feats1.error()));
  embedding.image_embed = std::move(*embed);
  embedding.high_res_feats_0 = std::move(*feats0);
  embedding.high_res_feats_1 = std::move(*feats1);
  return embedding;
}

Decoder::Decoder(std::unique_ptr<Ort::Session> session)
    : session_(std::move(session)), no_mask_input_(std::size_t{256} * 256, 0.0f) {
  // Finds out which outputs can be written into kept buffers. Masks qualify when the graph states
  // a square [1, 3, S, S] with S at most 8192, which bounds the buffer; the low-resolution masks
  // need their one fixed shape. Anything else leaves the defaults, and run_once reads the shape
  // from the result.
  const auto names = output_names(*session_);
  has_low_res_ = std::find(names.begin(), names.end(), "low_res_masks") != names.end();
  try {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] != "masks" && names[i] != "low_res_masks") continue;
      auto info = session_->GetOutputTypeInfo(i);
      if (info.GetONNXType() != ONNX_TYPE_TENSOR) continue;
      auto tensor = info.GetTensorTypeAndShapeInfo();
      if (tensor.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) continue;
      const auto shape = tensor.GetShape();
      if (names[i] == "low_res_masks") {
        low_res_in_place_ = std::ranges::equal(shape, kLowResShape);
      } else if (shape.size() == 4 && shape[0] == 1 && shape[1] == 3 && shape[2] > 0 && shape[2] == shape[3] &&
                 shape[2] <= 8192) {
        masks_shape_ = shape;
      }
    }
  } catch (const Ort::Exception&) {
    // read back from the outputs instead
    masks_shape_.clear();
    low_res_in_place_ = false;
  }
}

// Takes back the buffers of a prediction the caller has finished with, so that the next run can
// write into them without allocating. Only the latest set is kept, and the prediction's masks must
// not be read afterwards.
void Decoder::recycle(MaskPrediction&& prediction) {
  spare_ = std::move(prediction.masks);
  if (prediction.low_res_masks) spare_low_res_ = std::move(*prediction.low_res_masks);
}

Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

Result<Decoder> Decoder::open(std::span<const std::uint8_t> graph) {
  auto session = checked(build_session(graph, true, {}), {"model", kDecoderTensors});
  if (!session) return std::unexpected(std::move(session.error()));
  return Decoder(std::move(session->session));
}

// Builds the seven input tensors, runs the decoder and retries once if a remembered output shape
// may have caused the failure. The tensors borrow the vectors here and the embedding, so these
// must stay alive and unresized through both runs.
Result<MaskPrediction> Decoder::predict(const ImageEmbedding& embedding, std::span<const PromptPoint> points) {
  if (points.empty()) return fail("at least one prompt point is required");
  const auto n = static_cast<std::int64_t>(points.size());
  std::vector<float> coords, labels;
  coords.reserve(2 * points.size());
  for (const auto& p : points) {
    coords.push_back(p.x);
    coords.push_back(p.y);
    labels.push_back(p.label);
  }
  // Zero tells the network to ignore mask_input, which is still a required input and is given the
  // kept plane of zeros.
  float has_mask_input = 0.0f;

  const std::array<std::int64_t, 3> coords_shape{1, n, 2};
  const std::array<std::int64_t, 2> labels_shape{1, n};
  const std::array<std::int64_t, 1> flag_shape{1};
  std::vector<Ort::Value> inputs;
  auto add = [&](std::span<float> values, std::span<const std::int64_t> shape) -> Status {
    auto tensor = float_tensor(values, shape);
    if (!tensor) return std::unexpected(std::move(tensor.error()));
    inputs.push_back(std::move(*tensor));
    return {};
  };
  // A braced list is evaluated left to right, so the tensors enter inputs in the order of kInputs
  // in run_once. All seven calls finish before the first result is looked at; a failure returns
  // before an incomplete list could be run.
  for (auto added : {add(mutable_input(embedding.image_embed), kEmbedShape),
                     add(mutable_input(embedding.high_res_feats_0), kFeats0Shape),
                     add(mutable_input(embedding.high_res_feats_1), kFeats1Shape), add(coords, coords_shape),
                     add(labels, labels_shape), add(no_mask_input_, kMaskInputShape),
                     add(std::span(&has_mask_input, 1), flag_shape)})
    if (!added) return std::unexpected(added.error());
  std::vector<std::string> outputs{"masks", "iou_predictions"};
  if (has_low_res_) outputs.push_back("low_res_masks");
  auto prediction = run_once(inputs, outputs);
  // Only learned shapes justify another try. A failure with shapes the graph itself states, or
  // with none bound, is returned as it is.
  if (!prediction && (masks_learned_ || low_res_learned_)) {
    // A shape learned from an earlier run no longer holds: the runtime allocates again.
    if (masks_learned_) masks_shape_.clear();
    if (low_res_learned_) low_res_in_place_ = false;
    // Cleared so that the flags describe only what the second run learns.
    masks_learned_ = low_res_learned_ = false;
    prediction = run_once(inputs, outputs);
  }
  return prediction;
}

Result<MaskPrediction> Decoder::run_once(std::span<Ort::Value> inputs, const std::vector<std::string>& outputs) {
  static const std::vector<std::string> kInputs{"image_embed", "high_res_feats_0", "high_res_feats_1", "point_coords",
                                                "point_labels", "mask_input", "has_mask_input"};
  // Outputs whose shapes the graph states, or an earlier run showed, are
  // written into kept buffers; the runtime allocates the others.
  std::vector<Ort::Value> values(outputs.size());
  std::vector<float> masks, low_res;
  auto bind = [&](std::size_t index, std::vector<float>& buffer, std::vector<float>& spare,
                  std::span<const std::int64_t> shape) -> Status {
    auto count = element_count(shape);
    if (!count) return std::unexpected(std::move(count.error()));
    // Taking over the spare vector keeps its capacity: at an unchanged size the resize neither
    // allocates nor clears. With no spare it allocates a new buffer. If the run fails, the buffer
    // is dropped with the locals.
    buffer = std::move(spare);
    buffer.resize(*count);
    auto bound = float_tensor(buffer, shape);
    if (!bound) return std::unexpected(std::move(bound.error()));
    values[index] = std::move(*bound);
    return {};
  };
  // Indexes 0 and 2 are the places of masks and low_res_masks in the list predict builds. Index 1,
  // iou_predictions, stays empty for the runtime to allocate.
  if (!masks_shape_.empty())
    if (auto bound = bind(0, masks, spare_, masks_shape_); !bound) return std::unexpected(bound.error());
  if (low_res_in_place_)
    if (auto bound = bind(2, low_res, spare_low_res_, kLowResShape); !bound) return std::unexpected(bound.error());
  if (auto ran = run_into(*session_, kInputs, inputs, outputs, values); !ran)
    return std::unexpected(std::move(ran.error()));

  MaskPrediction prediction;
  const auto found = views(outputs, values);
  // masks_shape_ has not changed since the binding above, so this test still tells which way the
  // masks were produced.
  if (masks_shape_.empty()) {
    auto taken = take_square(found);
    if (!taken) return std::unexpected(std::move(taken.error()));
    prediction.size = taken->first;
    prediction.masks = std::move(taken->second);
    // Open in the graph but fixed in practice (a resize to the frame): the
    // next runs write into the kept buffer, neither copied nor faulted in anew.
    if (prediction.size <= 8192) {
      // Learned for the next run; this one has already copied its masks. The flag lets predict
      // forget the shape if it stops fitting.
      masks_shape_ = {1, 3, prediction.size, prediction.size};
      masks_learned_ = true;
    }
  } else {
    prediction.size = static_cast<std::uint32_t>(masks_shape_[2]);
    // The run wrote into this vector, and moving it passes the same memory on without a copy.
    prediction.masks = std::move(masks);
  }
  auto iou = take(found, "iou_predictions", kIouShape);
  if (!iou) return std::unexpected(std::move(iou.error()));
  std::copy(iou->begin(), iou->end(), prediction.iou.begin());
  if (low_res_in_place_) {
    prediction.low_res_masks = std::move(low_res);
  } else if (has_low_res_) {
    // take compares only the element count, so the exact shape is tested again below before it is
    // trusted for binding. A graph without this output leaves the optional empty.
    auto taken = take(found, "low_res_masks", kLowResShape);
    if (!taken) return std::unexpected(std::move(taken.error()));
    prediction.low_res_masks = std::move(*taken);
    for (const auto& view : found)
      if (view.name == "low_res_masks" && std::ranges::equal(view.shape, kLowResShape))
        low_res_in_place_ = low_res_learned_ = true;
  }
  return prediction;
}

}  // namespace lumaret::ai::sam
