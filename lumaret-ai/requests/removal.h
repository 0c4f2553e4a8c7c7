// The object-removal requests: "lama-ready", "lama-best", "lama-prepare",
// "lama-warm" and "lama".
#pragma once

#include <cstdint>
#include <span>

#include "lumaret-ai/request.h"
#include "lumaret-ai/context.h"
#include "lumaret-ai/slots.h"

namespace lumaret::ai {

// "ok 1" when the diffusion remover or LaMa is installed.
Result<Reply> serve_lama_ready(Context& context, const Request& request, std::span<const std::uint8_t> payload);
// "ok 1" when the diffusion remover is installed.
Result<Reply> serve_lama_best(Context& context, const Request& request, std::span<const std::uint8_t> payload);
// Makes sure the LaMa file is present.
Result<Reply> serve_lama_prepare(Context& context, const Request& request, std::span<const std::uint8_t> payload);
// Opens the best installed engine ahead of time; never downloads.
Result<Reply> serve_lama_warm(Context& context, const Request& request, std::span<const std::uint8_t> payload);
// Fills the masked part of a 512 × 512 picture: the payload is the picture
// then the mask; the reply carries the 786432 result bytes. The diffusion
// remover writes step lines and watches the cancel flag; LaMa does neither.
Result<Reply> serve_lama(Context& context, const Request& request, std::span<const std::uint8_t> payload);

}  // namespace lumaret::ai
