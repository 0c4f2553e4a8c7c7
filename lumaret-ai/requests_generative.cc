#include "lumaret-ai/requests_generative.h"

#include "lumaret-ai/expand.h"
#include "lumaret-ai/progress.h"

namespace lumaret::ai {

Result<Reply> serve_expand(Context& context, const Request& request, std::span<const std::uint8_t> payload) {
  auto& slot = context.slots.expander;
  if (!slot) {
    auto opened = expand::Expander::open();
    if (!opened) return std::unexpected(std::move(opened.error()));
    slot.emplace(std::move(*opened));
  }
  if (auto suggested = slot->suggest(request.prompt); !suggested) return std::unexpected(std::move(suggested.error()));
  const auto canvas = payload.first(kExpandPicture);
  const auto mask = payload.subspan(kExpandPicture, kExpandMask);
  auto result = slot->expand_from(canvas, mask, request.seed, 12, progress_callback(context.out, context.flag),
                                  request.strength);
  if (!result) return std::unexpected(std::move(result.error()));
  return ok_bytes(std::move(*result));
}

}  // namespace lumaret::ai
