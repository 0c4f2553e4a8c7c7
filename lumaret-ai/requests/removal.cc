#include "lumaret-ai/requests/removal.h"

#include <algorithm>

#include "lumaret-ai/analysis/fill.h"
#include "lumaret-ai/context.h"
#include "lumaret-ai/progress.h"

namespace lumaret::ai {
namespace {

using enum Arguments;

// "ok 1" when the diffusion remover or LaMa is installed.
Result<Reply> serve_lama_ready(Context&, const Request&, std::span<const std::uint8_t>) {
  return ok(Fill::is_ready() ? 1 : 0);
}

// "ok 1" when the diffusion remover is installed.
Result<Reply> serve_lama_best(Context&, const Request&, std::span<const std::uint8_t>) {
  return ok(diffusion::Remover::is_ready() ? 1 : 0);
}

// Makes sure the LaMa file is present.
Result<Reply> serve_lama_prepare(Context&, const Request&, std::span<const std::uint8_t>) {
  if (auto prepared = Fill::prepare(); !prepared) return std::unexpected(prepared.error());
  return ok();
}

// Opens the best installed engine ahead of time; never downloads.
Result<Reply> serve_lama_warm(Context& context, const Request&, std::span<const std::uint8_t>) {
  auto& slot = context.slots.fill;
  // Only installed models are opened, so warming never downloads.
  if (!slot && !Fill::is_ready()) return ok();
  if (auto fill = filled(slot, Fill::open, slot && slot->superseded()); !fill) return std::unexpected(fill.error());
  return ok();
}

// Fills the masked part of a 512 × 512 picture: the payload is the picture
// then the mask; the reply carries the 786432 result bytes. The diffusion
// remover writes step lines and watches the cancel flag; LaMa does neither.
Result<Reply> serve_lama(Context& context, const Request& request, std::span<const std::uint8_t> payload) {
  auto& slot = context.slots.fill;
  auto fill = filled(slot, Fill::open, slot && slot->superseded());
  if (!fill) return std::unexpected(fill.error());
  const auto picture = payload.first(std::min<std::size_t>(payload.size(), lama::kPictureBytes));
  const auto mask = payload.subspan(picture.size());
  auto result = (*fill)->inpaint(picture, mask, request.seed, progress_callback(context.out, context.flag));
  if (!result) return std::unexpected(result.error());
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*result)) return ok_bytes(std::move(*bytes));
  // LaMa's bytes are made as the reply is written.
  const auto& planar = std::get<PlanarPicture>(*result);
  return ok_made(planar.bytes(),
                 [planar](std::size_t offset, std::span<std::uint8_t> out) { planar.to_bytes(offset, out); });
}

constexpr Command kCommands[] = {
    {.word = "lama-ready", .handle = serve_lama_ready},
    {.word = "lama-best", .handle = serve_lama_best},
    {.word = "lama-prepare", .handle = serve_lama_prepare},
    {.word = "lama-warm", .handle = serve_lama_warm},
    {.word = "lama", .arguments = Optional, .parse = parse_seed, .payload = bytes<lama::kPictureBytes + lama::kMaskBytes>,
     .cancellable = true, .handle = serve_lama},
};

}  // namespace

std::span<const Command> removal_commands() { return kCommands; }

}  // namespace lumaret::ai
