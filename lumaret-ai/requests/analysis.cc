#include "lumaret-ai/requests/analysis.h"

#include <vector>

#include "lumaret-ai/analysis/depth.h"
#include "lumaret-ai/analysis/face_embed.h"
#include "lumaret-ai/analysis/parts.h"
#include "lumaret-ai/analysis/yunet.h"

namespace lumaret::ai {
namespace {

// The sinks' shared model input, at the size of the model about to run.
std::span<float> model_input(Context& context, std::size_t floats) {
  context.slots.model_input.resize(floats);
  return context.slots.model_input;
}

}  // namespace

void sink_faces(Context& context, const Request&, std::uint64_t offset, std::span<const std::uint8_t> piece) {
  yunet::fill_input(piece, static_cast<std::size_t>(offset / 3), model_input(context, yunet::kInputFloats));
}

Result<Reply> serve_faces(Context& context, const Request&, std::span<const std::uint8_t>) {
  auto detector = filled(context.slots.faces);
  if (!detector) return std::unexpected(detector.error());
  auto faces = (*detector)->detect_input(context.slots.model_input);
  if (!faces) return std::unexpected(faces.error());
  Reply reply = ok_floats(yunet::to_floats(*faces));
  reply.values = ok(faces->size()).values;
  return reply;
}

Result<Reply> serve_embed(Context& context, const Request& request, std::span<const std::uint8_t> payload) {
  auto embedder = filled(context.slots.embedder);
  if (!embedder) return std::unexpected(embedder.error());
  std::vector<std::span<const std::uint8_t>> crops;
  crops.reserve(request.count);
  for (std::uint64_t i = 0; i < request.count; ++i) crops.push_back(payload.subspan(i * kCropBytes, kCropBytes));
  auto embeddings = (*embedder)->embed(crops);
  if (!embeddings) return std::unexpected(embeddings.error());
  std::vector<float> values;
  values.reserve(embeddings->size() * kEmbeddingSize);
  for (const auto& embedding : *embeddings) values.insert(values.end(), embedding.begin(), embedding.end());
  return ok_floats(values);
}

void sink_depth(Context& context, const Request&, std::uint64_t offset, std::span<const std::uint8_t> piece) {
  depth::fill_input(piece, static_cast<std::size_t>(offset / 3), model_input(context, depth::kInputFloats));
}

Result<Reply> serve_depth(Context& context, const Request&, std::span<const std::uint8_t>) {
  auto estimator = filled(context.slots.depth);
  if (!estimator) return std::unexpected(estimator.error());
  auto map = (*estimator)->estimate_input(context.slots.model_input);
  if (!map) return std::unexpected(map.error());
  return ok_bytes(std::move(*map));
}

Result<Reply> serve_depth_ready(Context&, const Request&, std::span<const std::uint8_t>) {
  return ok(depth::Estimator::is_ready() ? 1 : 0);
}

Result<Reply> serve_parts(Context& context, const Request&, std::span<const std::uint8_t> payload) {
  auto parser = filled(context.slots.parts);
  if (!parser) return std::unexpected(parser.error());
  auto map = (*parser)->parse(payload);
  if (!map) return std::unexpected(map.error());
  return ok_bytes(std::move(*map));
}

Result<Reply> serve_parts_ready(Context&, const Request&, std::span<const std::uint8_t>) {
  return ok(parts::Parser::is_ready() ? 1 : 0);
}

}  // namespace lumaret::ai
