#include "lumaret-ai/requests/faces.h"

#include <vector>

#include "lumaret-ai/analysis/face_embed.h"
#include "lumaret-ai/analysis/yunet.h"
#include "lumaret-ai/context.h"

namespace lumaret::ai {
namespace {

using enum Arguments;

// A bound on the crops a request line can claim, far above the faces of
// real pictures: a request past it is drained and refused instead of
// allocating what the line says.
constexpr std::uint64_t kMaxCrops = 4096;  // 147 MiB of crops

unsigned __int128 crops_bytes(const Request& request) {
  return static_cast<unsigned __int128>(request.count) * kCropBytes;
}

// Converts the picture into the model input as it arrives.
void sink_faces(Context& context, const Request&, std::uint64_t offset, std::span<const std::uint8_t> piece) {
  yunet::fill_input(piece, static_cast<std::size_t>(offset / 3), sink_input(context, yunet::kInputFloats));
}

// "ok {n}", then 15 floats per face.
Result<Reply> serve_faces(Context& context, const Request&, std::span<const std::uint8_t>) {
  auto detector = filled(context.slots.faces);
  if (!detector) return std::unexpected(detector.error());
  auto faces = (*detector)->detect_input(context.slots.model_input);
  if (!faces) return std::unexpected(faces.error());
  Reply reply = ok_floats(yunet::to_floats(*faces));
  reply.values = ok(faces->size()).values;
  return reply;
}

// "ok", then 128 floats per crop; the embedder opens even for 0 crops.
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

constexpr Command kCommands[] = {
    {.word = "faces", .payload = bytes<yunet::kPictureBytes>, .sink = sink_faces, .handle = serve_faces},
    {.word = "embed", .arguments = Required, .parse = parse_count, .payload = crops_bytes,
     .limit = kMaxCrops * kCropBytes, .handle = serve_embed},
};

}  // namespace

std::span<const Command> faces_commands() { return kCommands; }

}  // namespace lumaret::ai
