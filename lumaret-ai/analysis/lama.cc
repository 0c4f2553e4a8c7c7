#include "lumaret-ai/analysis/lama.h"

#include <cmath>

#include "lumaret-ai/analysis/file_session.h"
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

// The inputs live only for the run: freed before the reply's bytes are made,
// they are not held beside the output at the request's peak.
Result<std::vector<Ort::Value>> run_network(Ort::Session& session, const std::string& output,
                                            std::span<const std::uint8_t> picture, std::span<const std::uint8_t> mask) {
  std::vector<float> image(kPixels * 3);
  std::vector<float> holes(kPixels);
  for (std::size_t p = 0; p < kPixels; ++p) {
    const bool fill = mask[p] != 0;
    holes[p] = fill ? 1.0f : 0.0f;
    for (std::size_t c = 0; c < 3; ++c) image[c * kPixels + p] = fill ? 0.0f : picture[3 * p + c] / 255.0f;
  }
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
