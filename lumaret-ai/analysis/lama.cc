#include "lumaret-ai/analysis/lama.h"

#include <cmath>
#include <memory>

#include "lumaret-ai/analysis/file_session.h"
#include "lumaret-ai/protocol/settings.h"
#include "lumaret-ai/runtime/onnx_model.h"
#include "lumaret-ai/imaging/planar_bytes.h"
#include "lumaret-ai/runtime/session.h"
#include "lumaret-ai/imaging/streamed_stores.h"
#include "lumaret-ai/imaging/vector_clones.h"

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

// Planes R, G, B / 255, 0 where masked, and the mask as 1 where masked.
LUMARET_VECTOR_CLONES
void to_inputs(const std::uint8_t* __restrict picture, const std::uint8_t* __restrict mask, float* __restrict r,
               float* __restrict g, float* __restrict b, float* __restrict holes, std::size_t count) {
  in_blocks(count, [&](std::size_t p) {
    const bool fill = mask[p] != 0;
    holes[p] = fill ? 1.0f : 0.0f;
    r[p] = fill ? 0.0f : picture[3 * p] / 255.0f;
    g[p] = fill ? 0.0f : picture[3 * p + 1] / 255.0f;
    b[p] = fill ? 0.0f : picture[3 * p + 2] / 255.0f;
  });
}

// The inputs live only for the run: freed before the reply's bytes are made,
// they are not held beside the output at the request's peak.
Result<std::vector<Ort::Value>> run_network(Ort::Session& session, const std::string& output,
                                            std::span<const std::uint8_t> picture, std::span<const std::uint8_t> mask) {
  // Not zeroed first: every value is written.
  const auto values = std::make_unique_for_overwrite<float[]>(4 * kPixels);
  const std::span image(values.get(), 3 * kPixels), holes(values.get() + 3 * kPixels, kPixels);
  float* const planes[4] = {image.data(), image.data() + kPixels, image.data() + 2 * kPixels, holes.data()};
  to_planes_streamed(kPixels, planes, [&](std::size_t first, std::size_t n, float* const* block) {
    to_inputs(picture.data() + 3 * first, mask.data() + first, block[0], block[1], block[2], block[3], n);
  });
  auto image_tensor = float_tensor(image, kImageShape);
  if (!image_tensor) return std::unexpected(image_tensor.error());
  auto mask_tensor = float_tensor(holes, kMaskShape);
  if (!mask_tensor) return std::unexpected(mask_tensor.error());
  Ort::Value inputs[] = {std::move(*image_tensor), std::move(*mask_tensor)};
  return run(session, kInputs, inputs, std::span(&output, 1));
}

}  // namespace

Inpainter::Inpainter(std::unique_ptr<Ort::Session> session, std::string output)
    : session_(std::move(session)), output_(std::move(output)) {}
Inpainter::Inpainter(Inpainter&&) noexcept = default;
Inpainter& Inpainter::operator=(Inpainter&&) noexcept = default;
Inpainter::~Inpainter() = default;

Result<Inpainter> Inpainter::open_with(const std::optional<CoreMlOptions>& options) {
  auto session = open_checked(settings::lama(), kGraph, options);
  if (!session) return std::unexpected(std::move(session.error()));
  return Inpainter(std::move(session->session), std::move(session->names.outputs.front()));
}

bool Inpainter::is_ready() { return SingleSession::is_ready(settings::lama()); }

Result<std::vector<std::uint8_t>> Inpainter::inpaint(std::span<const std::uint8_t> picture,
                                                     std::span<const std::uint8_t> mask) {
  if (picture.size() != kPictureBytes) return fail("picture must be {0}×{0} RGB", kSide);
  if (mask.size() != kMaskBytes) return fail("mask must be {0}×{0}", kSide);

  auto outputs = run_network(*session_, output_, picture, mask);
  if (!outputs) return std::unexpected(outputs.error());
  auto values = context(float_output(outputs->front()), "LaMa output");
  if (!values) return std::unexpected(values.error());
  if (values->values.size() != kPixels * 3) return fail("LaMa returned {} values", values->values.size());
  return planar_to_bytes(values->values, 1.0f);
}

}  // namespace lumaret::ai::lama
