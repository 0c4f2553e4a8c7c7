#include "lumaret-ai/requests/removal.h"

#include "lumaret-ai/analysis/fill.h"
#include "lumaret-ai/progress.h"

namespace lumaret::ai {
Result<Reply> serve_lama_ready(Context&, const Request&, std::span<const std::uint8_t>) {
  return ok(Fill::is_ready() ? 1 : 0);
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
  // Only installed models are opened, so warming never downloads.
  if (!slot && !Fill::is_ready()) return ok();
  if (auto fill = filled(slot, Fill::open, slot && slot->superseded()); !fill) return std::unexpected(fill.error());
  return ok();
}

Result<Reply> serve_lama(Context& context, const Request& request, std::span<const std::uint8_t> payload) {
  auto& slot = context.slots.fill;
  auto fill = filled(slot, Fill::open, slot && slot->superseded());
  if (!fill) return std::unexpected(fill.error());
  const auto picture = payload.first(std::min<std::size_t>(payload.size(), kLamaPicture));
  const auto mask = payload.subspan(picture.size());
  auto result = (*fill)->inpaint(picture, mask, request.seed, progress_callback(context.out, context.flag));
  if (!result) return std::unexpected(result.error());
  return ok_bytes(std::move(*result));
}

}  // namespace lumaret::ai
