#include "lumaret-ai/requests_removal.h"

#include "lumaret-ai/fill.h"
#include "lumaret-ai/progress.h"

namespace lumaret::ai {
namespace {

// Strength of a "lama" run on the diffusion remover: nine of the ten steps.
constexpr float kRemovalStrength = 0.99f;

// Puts a freshly opened engine in the slot; on failure the slot is unchanged.
Status open_fill(std::optional<Fill>& slot) {
  auto opened = Fill::open();
  if (!opened) return std::unexpected(opened.error());
  slot = std::move(*opened);
  return {};
}

}  // namespace

Result<Reply> serve_lama_ready(Context&, const Request&, std::span<const std::uint8_t>) {
  return ok(diffusion::Remover::is_ready() || lama::Inpainter::is_ready() ? 1 : 0);
}

Result<Reply> serve_lama_best(Context&, const Request&, std::span<const std::uint8_t>) {
  return ok(diffusion::Remover::is_ready() ? 1 : 0);
}

Result<Reply> serve_lama_prepare(Context&, const Request&, std::span<const std::uint8_t>) {
  if (auto prepared = Fill::prepare(); !prepared) return std::unexpected(prepared.error());
  return ok();
}

Result<Reply> serve_lama_warm(Context& context, const Request&, std::span<const std::uint8_t>) {
  auto& slot = context.slots.fill;
  if (slot && slot->is_diffusion()) return ok();
  const bool diffusion_ready = diffusion::Remover::is_ready();
  if (slot && !diffusion_ready) return ok();
  // Only installed models are opened, so warming never downloads.
  if (!diffusion_ready && !lama::Inpainter::is_ready()) return ok();
  if (auto opened = open_fill(slot); !opened) return std::unexpected(opened.error());
  return ok();
}

Result<Reply> serve_lama(Context& context, const Request& request, std::span<const std::uint8_t> payload) {
  auto& slot = context.slots.fill;
  // A LaMa engine gives way once the diffusion remover has been installed.
  if (!slot || (!slot->is_diffusion() && diffusion::Remover::is_ready())) {
    if (auto opened = open_fill(slot); !opened) return std::unexpected(opened.error());
  }
  const auto picture = payload.first(std::min<std::size_t>(payload.size(), kLamaPicture));
  const auto mask = payload.subspan(picture.size());
  Result<std::vector<std::uint8_t>> result;
  if (auto* remover = std::get_if<diffusion::Remover>(&slot->engine)) {
    result = remover->inpaint_strength(picture, mask, request.seed, progress_callback(context.out, context.flag),
                                       kRemovalStrength);
  } else {
    result = std::get<lama::Inpainter>(slot->engine).inpaint(picture, mask);
  }
  if (!result) return std::unexpected(result.error());
  return ok_bytes(std::move(*result));
}

}  // namespace lumaret::ai
