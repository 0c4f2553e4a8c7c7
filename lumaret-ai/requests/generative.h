// The "expand" request: generative fill of a 1024×1024 canvas.
#pragma once

#include <span>

#include "lumaret-ai/request.h"
#include "lumaret-ai/context.h"

namespace lumaret::ai {

// Opens the expander into its slot when empty (an open error leaves it
// empty), applies the request's prompt, then runs 12 steps with step lines
// and the cancel flag. The loop clears the flag around the call.
Result<Reply> serve_expand(Context& context, const Request& request, std::span<const std::uint8_t> payload);

}  // namespace lumaret::ai
