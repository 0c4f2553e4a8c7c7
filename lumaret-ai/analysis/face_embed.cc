#include "lumaret-ai/analysis/face_embed.h"

#include <algorithm>
#include <cmath>

#include "lumaret-ai/analysis/file_session.h"
#include "lumaret-ai/protocol/settings.h"
#include "lumaret-ai/runtime/session.h"

namespace lumaret::ai {
namespace {

// The input and output are the graph's first, whatever their names.
constexpr TensorSpec kTensors[] = {
    {Port::Input, "", Element::Float32},
    {Port::Output, "", Element::Float32},
};
constexpr GraphSpec kGraph{"model", kTensors};

}  // namespace

void fill_crop_input(std::span<const std::uint8_t> crop, std::span<float> out) {
  constexpr std::size_t plane = kCropSide * kCropSide;
  const std::uint8_t* pixel = crop.data();
  for (std::size_t i = 0; i < plane; ++i, pixel += 3) {
    out[i] = pixel[0];
    out[plane + i] = pixel[1];
    out[2 * plane + i] = pixel[2];
  }
}

Embedding normalise(std::span<const float, kEmbeddingSize> raw) {
  float sum = 0;
  for (float v : raw) sum += v * v;
  const float divisor = std::max(std::sqrt(sum), kMinNorm);
  Embedding out;
  std::transform(raw.begin(), raw.end(), out.begin(), [divisor](float v) { return v / divisor; });
  return out;
}

FaceEmbedder::FaceEmbedder(SingleSession session)
    : session_(std::move(session)), tensor_(3 * kCropSide * kCropSide) {}

Result<FaceEmbedder> FaceEmbedder::open() {
  return open_model<FaceEmbedder>(open_single(settings::sface(), kGraph));
}

Result<FaceEmbedder> FaceEmbedder::open_at(const std::filesystem::path& path) {
  return open_model<FaceEmbedder>(SingleSession::open_at(path, kGraph));
}

bool FaceEmbedder::is_ready() { return SingleSession::is_ready(settings::sface()); }

Result<std::vector<Embedding>> FaceEmbedder::embed(std::span<const std::span<const std::uint8_t>> crops) {
  std::vector<Embedding> embeddings;
  embeddings.reserve(crops.size());
  for (const auto crop : crops) {
    if (crop.size() != kCropBytes) return fail("face must be {0}×{0} RGB", kCropSide);
    fill_crop_input(crop, tensor_);
    constexpr std::int64_t shape[] = {1, 3, kCropSide, kCropSide};
    auto results = session_.run(tensor_, shape);
    if (!results) return std::unexpected(results.error());
    auto view = float_output(results->front());
    if (!view) return fail(session_.named(std::move(view.error())));
    if (view->values.size() != kEmbeddingSize)
      return fail(session_.named(Error(fmt::format("embedding has {} values", view->values.size()))));
    embeddings.push_back(normalise(view->values.first<kEmbeddingSize>()));
  }
  return embeddings;
}

}  // namespace lumaret::ai
