#include "lumaret-ai/lama.h"

#include <cmath>

#include "lumaret-ai/download.h"
#include "lumaret-ai/models_dir.h"

namespace lumaret::ai::lama {
namespace {

constexpr std::size_t kSide = 512;
constexpr std::size_t kPixels = kSide * kSide;
constexpr std::int64_t kImageShape[] = {1, 3, kSide, kSide};
constexpr std::int64_t kMaskShape[] = {1, 1, kSide, kSide};
const std::string kInputs[] = {"image", "mask"};

}  // namespace

Result<Inpainter> Inpainter::open_with(const std::optional<CoreMlOptions>& options) {
  auto session = open_file_session(files::lama(), options);
  if (!session) return std::unexpected(session.error());
  auto outputs = output_names(*session);
  if (outputs.empty()) return fail("the LaMa model has no output");
  return Inpainter(std::make_unique<Ort::Session>(std::move(*session)), std::move(outputs.front()));
}

bool Inpainter::is_ready() {
  std::error_code ignored;
  return std::filesystem::is_regular_file(models_dir() / files::lama().name, ignored);
}

std::vector<std::uint8_t> interleave_bytes(std::span<const float> planar) {
  const std::size_t pixels = planar.size() / 3;
  std::vector<std::uint8_t> bytes(pixels * 3);
  for (std::size_t c = 0; c < 3; ++c) {
    const float* plane = planar.data() + c * pixels;
    for (std::size_t p = 0; p < pixels; ++p) {
      // As in the remover: exact half-away rounding of positive values, NaN to 0.
      const double v = plane[p];
      bytes[3 * p + c] = !(v > 0.0) ? 0 : v >= 254.5 ? 255 : static_cast<std::uint8_t>(v + 0.5);
    }
  }
  return bytes;
}

Result<std::vector<std::uint8_t>> Inpainter::inpaint(std::span<const std::uint8_t> picture,
                                                     std::span<const std::uint8_t> mask) {
  if (picture.size() != kPixels * 3) return fail("picture must be 512×512 RGB");
  if (mask.size() != kPixels) return fail("mask must be 512×512");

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
  auto outputs = run(*session_, kInputs, inputs, std::span(&output_, 1));
  if (!outputs) return std::unexpected(outputs.error());
  auto values = context(float_output(outputs->front()), "LaMa output");
  if (!values) return std::unexpected(values.error());
  if (values->values.size() != kPixels * 3) return fail("LaMa returned {} values", values->values.size());
  return interleave_bytes(values->values);
}

}  // namespace lumaret::ai::lama
