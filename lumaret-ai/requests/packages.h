// Requests served by the packaged models: segmentation ("sam-*") and the
// RAW denoiser ("rawdenoise*").
#pragma once

#include <cstdint>
#include <span>

#include "lumaret-ai/request.h"
#include "lumaret-ai/context.h"

namespace lumaret::ai {

Result<Reply> serve_sam_ready(Context& context, const Request& request, std::span<const std::uint8_t> payload);
Result<Reply> serve_sam_prepare(Context& context, const Request& request, std::span<const std::uint8_t> payload);
Result<Reply> serve_sam_open(Context& context, const Request& request, std::span<const std::uint8_t> payload);
Result<Reply> serve_sam_encode(Context& context, const Request& request, std::span<const std::uint8_t> payload);
Result<Reply> serve_sam_mask(Context& context, const Request& request, std::span<const std::uint8_t> payload);

Result<Reply> serve_rawdenoise_ready(Context& context, const Request& request, std::span<const std::uint8_t> payload);
Result<Reply> serve_rawdenoise_prepare(Context& context, const Request& request,
                                       std::span<const std::uint8_t> payload);
Result<Reply> serve_rawdenoise(Context& context, const Request& request, std::span<const std::uint8_t> payload);

}  // namespace lumaret::ai
