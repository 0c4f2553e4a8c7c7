// Requests of the analysis models: faces, face embeddings, depth and parts.
#pragma once

#include <cstdint>
#include <span>

#include "lumaret-ai/request.h"
#include "lumaret-ai/context.h"

namespace lumaret::ai {

// Converts the "faces" picture into the model input as it arrives.
void sink_faces(Context& context, const Request& request, std::uint64_t offset, std::span<const std::uint8_t> piece);
// "faces": "ok {n}", then 15 floats per face.
Result<Reply> serve_faces(Context& context, const Request& request, std::span<const std::uint8_t> payload);
// "embed {n}": "ok", then 128 floats per crop; the embedder opens even for 0 crops.
Result<Reply> serve_embed(Context& context, const Request& request, std::span<const std::uint8_t> payload);
// Converts the "depth" picture into the model input as it arrives.
void sink_depth(Context& context, const Request& request, std::uint64_t offset, std::span<const std::uint8_t> piece);
// "depth": "ok", then one byte per pixel.
Result<Reply> serve_depth(Context& context, const Request& request, std::span<const std::uint8_t> payload);
// "depth-ready": "ok 1" or "ok 0".
Result<Reply> serve_depth_ready(Context& context, const Request& request, std::span<const std::uint8_t> payload);
// "parts": "ok", then six bytes per pixel.
Result<Reply> serve_parts(Context& context, const Request& request, std::span<const std::uint8_t> payload);
// "parts-ready": "ok 1" or "ok 0".
Result<Reply> serve_parts_ready(Context& context, const Request& request, std::span<const std::uint8_t> payload);

}  // namespace lumaret::ai
