/*
 * Turns a 640×640 RGB picture into a list of faces by way of a neural network. detect converts the
 * bytes to float planes with fill_input and hands them to detect_input, which runs the session,
 * lets decode collect candidates from the three strides into one vector, and passes that vector to
 * suppress. Suppression comes after the last stride because the same face can be found on more
 * than one grid. The detector keeps its input buffer between calls, while the free functions work
 * only on what they are given.
 */
#include "lumaret-ai/analysis/yunet.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "lumaret-ai/analysis/file_session.h"
#include "lumaret-ai/protocol/settings.h"
#include "lumaret-ai/runtime/session.h"
#include "lumaret-ai/imaging/streamed_stores.h"
#include "lumaret-ai/imaging/vector_clones.h"

namespace lumaret::ai::yunet {
namespace {

// A stride's position here selects its group of four results in detect_input, so the order has to
// match the groups in kTensors.
constexpr int kStrides[] = {8, 16, 32};

// The outputs in the order detect reads them: cls, obj, bbox, kps per stride.
constexpr TensorSpec kTensors[] = {
    {Port::Input, "", Element::Float32},
    {Port::Output, "cls_8", Element::Float32},   {Port::Output, "obj_8", Element::Float32},
    {Port::Output, "bbox_8", Element::Float32},  {Port::Output, "kps_8", Element::Float32},
    {Port::Output, "cls_16", Element::Float32},  {Port::Output, "obj_16", Element::Float32},
    {Port::Output, "bbox_16", Element::Float32}, {Port::Output, "kps_16", Element::Float32},
    {Port::Output, "cls_32", Element::Float32},  {Port::Output, "obj_32", Element::Float32},
    {Port::Output, "bbox_32", Element::Float32}, {Port::Output, "kps_32", Element::Float32},
};
constexpr GraphSpec kGraph{"face model", kTensors};

// Orders floats like IEEE 754 totalOrder: -NaN < -inf < … < -0 < +0 < … < +NaN.
std::int32_t total_order_key(float value) {
  // A negative float has its sign bit set, and a larger magnitude gives larger bits; flipping the
  // other 31 bits reverses that order while keeping the key negative. So -0 becomes -1 and sorts
  // just below +0, whose key is 0.
  const auto bits = std::bit_cast<std::int32_t>(value);
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

// The smallest product c × o whose square root reaches kMinScore: the square
// root is correctly rounded, so it never decreases, and comparing products
// picks exactly the anchors that comparing scores would.
float min_product() {
  // Rounding may put the squared score on either side of the true limit. The first loop steps
  // down, one float at a time, to a value that fails the test, and the second steps up to the
  // first that passes. With 0.8 the search starts near 0.64.
  float t = kMinScore * kMinScore;
  while (std::sqrt(t) >= kMinScore) t = std::nextafter(t, 0.0f);
  while (!(std::sqrt(t) >= kMinScore)) t = std::nextafter(t, 1.0f);
  return t;
}
const float kMinProduct = min_product();

// Interleaved 8-bit triples to three float planes. The baseline x86-64 has no
// byte shuffle to vectorise this with, so an AVX2 build sits beside it and
// the loader picks one for the processor.
LUMARET_VECTOR_CLONES
void deinterleave(const std::uint8_t* __restrict in, float* __restrict first, float* __restrict second,
                  float* __restrict third, std::size_t count) {
  in_blocks(count, [&](std::size_t i) {
    first[i] = in[3 * i];
    second[i] = in[3 * i + 1];
    third[i] = in[3 * i + 2];
  });
}

// Intersection over union. Two 10×10 boxes shifted by 5 along x share 50 of 150, about 0.33, and
// overlap; shifted by 6 they share 40 of 160, 0.25, and do not. The clamps to zero keep two
// negative extents from multiplying into a positive area.
bool overlaps(const Face& a, const Face& b) {
  const float width = std::max(std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x), 0.0f);
  const float height = std::max(std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y), 0.0f);
  const float inter = width * height;
  const float both = a.w * a.h + b.w * b.h - inter;
  // Zero-area boxes give no union: they neither suppress nor get suppressed.
  if (!(both > 0.0f)) return false;
  return inter / both > kMaxOverlap;
}

}  // namespace

void fill_input(std::span<const std::uint8_t> picture, std::span<float> out) { fill_input(picture, 0, out); }

void fill_input(std::span<const std::uint8_t> pixels, std::size_t first, std::span<float> out) {
  constexpr std::size_t plane = std::size_t{kSide} * kSide;
  // A trailing partial pixel is ignored, and so are pixels past the end of the plane. The inner
  // min keeps the unsigned subtraction from wrapping when `first` lies beyond the plane.
  const std::size_t count = std::min(pixels.size() / 3, plane - std::min(first, plane));
  float* at = out.data() + first;
  float* const planes[3] = {at, at + plane, at + 2 * plane};
  to_planes_streamed(count, planes, [&](std::size_t from, std::size_t n, float* const* block) {
    // The swapped block order turns RGB into B, G, R planes: a first pixel of (10, 20, 30) puts 30
    // at out[0], 20 at out[409600] and 10 at out[819200].
    deinterleave(pixels.data() + 3 * from, block[2], block[1], block[0], n);
  });
}

Status decode(int stride, const StrideOutputs& outputs, std::vector<Face>& candidates) {
  // The shorter of cls and obj sets the anchor count; the two checks below then make the unchecked
  // indexing in the loop stay inside bbox and kps.
  const std::size_t n = std::min(outputs.cls.size(), outputs.obj.size());
  if (outputs.bbox.size() / 4 < n)
    return fail("bbox_{} has {} values for {} anchors", stride, outputs.bbox.size(), n);
  if (outputs.kps.size() / 10 < n) return fail("kps_{} has {} values for {} anchors", stride, outputs.kps.size(), n);
  const std::size_t cols = static_cast<std::size_t>(kSide / stride);
  const float s = static_cast<float>(stride);
  for (std::size_t i = 0; i < n; ++i) {
    // A NaN passes through clamp unchanged, and the negated comparison below then rejects it, so
    // no candidate gets a NaN score.
    const float c = std::clamp(outputs.cls[i], 0.0f, 1.0f);
    const float o = std::clamp(outputs.obj[i], 0.0f, 1.0f);
    // Nearly every anchor stops here, before any square root or box arithmetic.
    if (!(c * o >= kMinProduct)) continue;
    const float score = std::sqrt(c * o);
    // Centres and landmarks are offsets from the grid cell in stride units, sizes are logarithms.
    // At stride 8 there are 80 columns, so anchor 165 is row 2, column 5; box values (0.5, 0.5, 0,
    // 0) give the centre (44, 20), size 8×8 and corner (40, 16).
    const float row = static_cast<float>(i / cols);
    const float col = static_cast<float>(i % cols);
    const float* box = &outputs.bbox[4 * i];
    const float* kps = &outputs.kps[10 * i];
    Face face;
    const float cx = (col + box[0]) * s;
    const float cy = (row + box[1]) * s;
    face.w = std::exp(box[2]) * s;
    face.h = std::exp(box[3]) * s;
    face.x = cx - face.w / 2;
    face.y = cy - face.h / 2;
    face.score = score;
    for (int k = 0; k < 5; ++k) {
      face.landmarks[2 * k] = (col + kps[2 * k]) * s;
      face.landmarks[2 * k + 1] = (row + kps[2 * k + 1]) * s;
    }
    candidates.push_back(face);
  }
  return {};
}

std::vector<Face> suppress(std::vector<Face> candidates) {
  // Comparing the integer keys gives a consistent order even for NaN scores, which a plain float
  // comparison would not, and std::stable_sort requires one.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Face& a, const Face& b) {
    return total_order_key(a.score) > total_order_key(b.score);
  });
  std::vector<Face> kept;
  for (const Face& candidate : candidates) {
    // Only kept faces suppress others. If A overlaps B and B overlaps C, but A does not overlap C,
    // then B is dropped and C stays.
    const bool covered =
        std::any_of(kept.begin(), kept.end(), [&](const Face& face) { return overlaps(face, candidate); });
    if (!covered) kept.push_back(candidate);
  }
  return kept;
}

std::vector<float> to_floats(std::span<const Face> faces) {
  std::vector<float> values;
  values.reserve(faces.size() * kFaceFloats);
  for (const Face& face : faces) {
    values.insert(values.end(), {face.x, face.y, face.w, face.h, face.score});
    values.insert(values.end(), face.landmarks.begin(), face.landmarks.end());
  }
  return values;
}

Detector::Detector(SingleSession session) : session_(std::move(session)) {}

Result<Detector> Detector::open() { return open_model<Detector>(open_single(settings::yunet(), kGraph)); }

Result<Detector> Detector::open_at(const std::filesystem::path& path) {
  return open_model<Detector>(SingleSession::open_at(path, kGraph));
}

bool Detector::is_ready() { return SingleSession::is_ready(settings::yunet()); }

Result<std::vector<Face>> Detector::detect(std::span<const std::uint8_t> picture) {
  // The exact size matters because tensor_ is reused: a shorter picture would leave values of the
  // previous run in the planes.
  if (picture.size() != kPictureBytes) return fail("picture must be {0}×{0} RGB", kSide);
  tensor_.resize(kInputFloats);
  fill_input(picture, tensor_);
  return detect_input(tensor_);
}

Result<std::vector<Face>> Detector::detect_input(std::span<float> input) {
  if (input.size() != kInputFloats) return fail("picture must be {0}×{0} RGB", kSide);
  constexpr std::int64_t shape[] = {1, 3, kSide, kSide};
  auto results = session_.run(input, shape);
  if (!results) return std::unexpected(results.error());

  std::vector<Face> candidates;
  for (std::size_t i = 0; i < std::size(kStrides); ++i) {
    std::span<const float> values[4];
    for (std::size_t k = 0; k < 4; ++k) {
      // The spans are read while `results` is still alive; decode copies the numbers it needs into
      // Face values, so nothing returned refers to the run's outputs.
      auto view = float_output((*results)[4 * i + k]);
      if (!view) return fail(session_.named(std::move(view.error())));
      values[k] = view->values;
    }
    if (auto decoded = decode(kStrides[i], {values[0], values[1], values[2], values[3]}, candidates); !decoded)
      return fail(session_.named(std::move(decoded.error())));
  }
  return suppress(std::move(candidates));
}

}  // namespace lumaret::ai::yunet
