#include "lumaret-ai/requests/generative.h"

#include "lumaret-ai/generative/expand.h"
#include "lumaret-ai/progress.h"

namespace lumaret::ai {

Result<Reply> serve_expand(Context& context, const Request& request, std::span<const std::uint8_t> payload) {
  auto expander = filled(context.slots.expander);
  if (!expander) return std::unexpected(std::move(expander.error()));
  if (auto suggested = (*expander)->suggest(request.prompt); !suggested)
    return std::unexpected(std::move(suggested.error()));
  const auto canvas = payload.first(kExpandPicture);
  const auto mask = payload.subspan(kExpandPicture, kExpandMask);
  auto result = (*expander)->expand_from(canvas, mask, request.seed, 12,
                                         progress_callback(context.out, context.flag), request.strength);
  if (!result) return std::unexpected(std::move(result.error()));
  return ok_bytes(std::move(*result));
}

}  // namespace lumaret::ai
