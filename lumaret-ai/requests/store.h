// Requests of the model store that install single files.
#pragma once

#include <cstdint>
#include <span>

#include "lumaret-ai/request.h"
#include "lumaret-ai/context.h"
#include "lumaret-ai/slots.h"

namespace lumaret::ai {

// "parts-prepare": the parts model file verified or downloaded; nothing is opened.
Result<Reply> serve_parts_prepare(Context& context, const Request& request, std::span<const std::uint8_t> payload);

}  // namespace lumaret::ai
