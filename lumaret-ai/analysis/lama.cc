/*
 * Fills the masked part of a picture with one ONNX session. The picture and mask bytes become four
 * float planes in a single buffer, the session borrows them for the run, and its output comes back
 * as a planar view tied to the tensors that own it. The byte form is that same planar result
 * converted, so the size checks and the run are written once.
 */
#include "lumaret-ai/analysis/lama.h"

#include <cmath>
#include <memory>
#include <new>

#include "lumaret-ai/analysis/file_session.h"
#include "lumaret-ai/imaging/masked_planes.h"
#include "lumaret-ai/protocol/settings.h"
#include "lumaret-ai/runtime/onnx_model.h"
#include "lumaret-ai/imaging/planar_bytes.h"
#include "lumaret-ai/runtime/session.h"

namespace lumaret::ai::lama {
namespace {

constexpr std::size_t kPixels = kSide * kSide;
constexpr std::int64_t kImageShape[] = {1, 3, kSide, kSide};
constexpr std::int64_t kMaskShape[] = {1, 1, kSide, kSide};
const std::string kInputs[] = {"image", "mask"};

constexpr TensorSpec kTensors[] = {
    {Port::Input, "image", Element::Float32},
    {Port::Input, "mask", Element::Float32},
    {Port::Output, "", Element::Float32, "LaMa output"},
};
constexpr GraphSpec kGraph{"the LaMa model", kTensors};

// A buffer of floats at a 64-byte boundary, so that the conversion writes
// whole vectors straight past the caches; not zeroed first.
struct AlignedFree {
  // Memory from the aligned form of new must go back through the aligned delete with the same 64;
  // unique_ptr's default deleter would call the plain one.
  void operator()(float* values) const { ::operator delete[](values, std::align_val_t{64}); }
};
std::unique_ptr<float[], AlignedFree> aligned_floats(std::size_t count) {
  return std::unique_ptr<float[], AlignedFree>(new (std::align_val_t{64}) float[count]);
}

// The inputs live only for the run: freed before the reply's bytes are made,
// they are not held beside the output at the request's peak.
Result<std::vector<Ort::Value>> run_network(Ort::Session& session, const std::string& output,
                                            std::span<const std::uint8_t> picture, std::span<const std::uint8_t> mask) {
  const auto values = aligned_floats(4 * kPixels);
  // One allocation holds four planes of 512 × 512 = 262144 floats: red at 0, green at 262144, blue
  // at 524288 and the mask at 786432. The tensors made below point into it, so it must outlive the
  // run.
  const std::span image(values.get(), 3 * kPixels), holes(values.get() + 3 * kPixels, kPixels);
  float* const planes[4] = {image.data(), image.data() + kPixels, image.data() + 2 * kPixels, holes.data()};
  to_masked_planes(picture, mask, planes);
  auto image_tensor = float_tensor(image, kImageShape);
  if (!image_tensor) return std::unexpected(image_tensor.error());
  auto mask_tensor = float_tensor(holes, kMaskShape);
  if (!mask_tensor) return std::unexpected(mask_tensor.error());
  Ort::Value inputs[] = {std::move(*image_tensor), std::move(*mask_tensor)};
  // Names and tensors pair up by position, so the inputs must keep the order of kInputs.
  return run(session, kInputs, inputs, std::span(&output, 1));
}

}  // namespace

Inpainter::Inpainter(std::unique_ptr<Ort::Session> session, std::string output)
    : session_(std::move(session)), output_(std::move(output)) {}
// Defaulted here because the header only forward-declares Ort::Session, and destroying a
// unique_ptr needs the complete type.
Inpainter::Inpainter(Inpainter&&) noexcept = default;
Inpainter& Inpainter::operator=(Inpainter&&) noexcept = default;
Inpainter::~Inpainter() = default;

Result<Inpainter> Inpainter::open_with(const std::optional<CoreMlOptions>& options) {
  auto session = open_checked(settings::lama(), kGraph, options);
  if (!session) return std::unexpected(std::move(session.error()));
  // The graph check has already required a first output, so front() has a name to take.
  return Inpainter(std::move(session->session), std::move(session->names.outputs.front()));
}

bool Inpainter::is_ready() { return SingleSession::is_ready(settings::lama()); }

Result<std::vector<std::uint8_t>> Inpainter::inpaint(std::span<const std::uint8_t> picture,
                                                     std::span<const std::uint8_t> mask) {
  auto planar = inpaint_planar(picture, mask);
  if (!planar) return std::unexpected(planar.error());
  return planar->to_bytes();
}

Result<PlanarPicture> Inpainter::inpaint_planar(std::span<const std::uint8_t> picture,
                                                std::span<const std::uint8_t> mask) {
  if (picture.size() != kPictureBytes) return fail("picture must be {0}×{0} RGB", kSide);
  if (mask.size() != kMaskBytes) return fail("mask must be {0}×{0}", kSide);

  auto outputs = run_network(*session_, output_, picture, mask);
  if (!outputs) return std::unexpected(outputs.error());
  auto values = context(float_output(outputs->front()), "LaMa output");
  if (!values) return std::unexpected(values.error());
  if (values->values.size() != kPixels * 3) return fail("LaMa returned {} values", values->values.size());
  // The floats stay where the runtime put them, owned with its output.
  const std::span<const float> planar = values->values;
  // Moving the vector hands over the tensors without moving their data, so the span taken before
  // the move stays valid while the shared owner lives. The scale is 1 because the network already
  // answers on 0..255.
  return PlanarPicture{std::make_shared<std::vector<Ort::Value>>(std::move(*outputs)), planar, 1.0f};
}

}  // namespace lumaret::ai::lama
