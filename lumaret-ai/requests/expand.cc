#include "lumaret-ai/requests/expand.h"

#include "lumaret-ai/context.h"
#include "lumaret-ai/generative/expand.h"
#include "lumaret-ai/generative/expand_steps.h"
#include "lumaret-ai/progress.h"

namespace lumaret::ai {
namespace {

using enum Arguments;

// Opens the expander into its slot when empty (an open error leaves it
// empty), applies the request's prompt, then runs 12 steps with step lines
// and the cancel flag. The loop clears the flag around the call.
Result<Reply> serve_expand(Context& context, const Request& request, std::span<const std::uint8_t> payload) {
  auto expander = filled(context.slots.expander);
  if (!expander) return std::unexpected(std::move(expander.error()));
  if (auto suggested = (*expander)->suggest(request.prompt); !suggested)
    return std::unexpected(std::move(suggested.error()));
  const auto canvas = payload.first(expand::kCanvasBytes);
  const auto mask = payload.subspan(expand::kCanvasBytes, expand::kMaskBytes);
  auto result = (*expander)->expand_from(canvas, mask, request.seed, 12,
                                         progress_callback(context.out, context.flag), request.strength);
  if (!result) return std::unexpected(std::move(result.error()));
  return ok_bytes(std::move(*result));
}

constexpr Command kCommands[] = {
    {.word = "expand", .arguments = Optional, .parse = parse_expand,
     .payload = bytes<expand::kCanvasBytes + expand::kMaskBytes>, .cancellable = true, .handle = serve_expand},
};

}  // namespace

std::span<const Command> expand_commands() { return kCommands; }

}  // namespace lumaret::ai
