// Requests of the extension catalogue: "models", "model-prepare",
// "model-progress", "model-remove".
#pragma once

#include <span>

#include "lumaret-ai/request.h"
#include "lumaret-ai/context.h"

namespace lumaret::ai {

Result<Reply> serve_models(Context& context, const Request& request, std::span<const std::uint8_t> payload);
Result<Reply> serve_model_prepare(Context& context, const Request& request, std::span<const std::uint8_t> payload);
Result<Reply> serve_model_progress(Context& context, const Request& request, std::span<const std::uint8_t> payload);
Result<Reply> serve_model_remove(Context& context, const Request& request, std::span<const std::uint8_t> payload);

}  // namespace lumaret::ai
