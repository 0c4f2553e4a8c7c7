#include "lumaret-ai/analysis/fill.h"

#include "lumaret-ai/store/download.h"
#include "lumaret-ai/protocol/settings.h"

namespace lumaret::ai {
namespace {

// Strength of a removal on the diffusion remover: nine of the ten steps.
constexpr float kRemovalStrength = 0.99f;

}  // namespace

Result<Fill> Fill::open() {
  if (diffusion::Remover::is_ready()) {
    auto remover = diffusion::Remover::open();
    if (!remover) return std::unexpected(remover.error());
    return Fill{std::move(*remover)};
  }
  auto inpainter = lama::Inpainter::open_with();
  if (!inpainter) return std::unexpected(inpainter.error());
  return Fill{std::move(*inpainter)};
}

bool Fill::is_ready() { return diffusion::Remover::is_ready() || lama::Inpainter::is_ready(); }

Status Fill::prepare() {
  auto path = ensure_model(settings::lama());
  if (!path) return std::unexpected(path.error());
  return {};
}

Result<FilledPicture> Fill::inpaint(std::span<const std::uint8_t> picture, std::span<const std::uint8_t> mask,
                                    std::uint32_t seed, const ProgressFn& progress) {
  if (auto* remover = std::get_if<diffusion::Remover>(&engine)) {
    auto bytes = remover->inpaint_strength(picture, mask, seed, progress, kRemovalStrength);
    if (!bytes) return std::unexpected(bytes.error());
    return FilledPicture{std::move(*bytes)};
  }
  auto planar = std::get<lama::Inpainter>(engine).inpaint_planar(picture, mask);
  if (!planar) return std::unexpected(planar.error());
  return FilledPicture{std::move(*planar)};
}

}  // namespace lumaret::ai
