#include "lumaret-ai/face_embed.h"

#include <algorithm>
#include <cmath>

#include "lumaret-ai/download.h"
#include "lumaret-ai/session.h"

namespace lumaret::ai {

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

FaceEmbedder::FaceEmbedder(std::unique_ptr<Ort::Session> session) : session_(std::move(session)) {}
FaceEmbedder::FaceEmbedder(FaceEmbedder&&) noexcept = default;
FaceEmbedder& FaceEmbedder::operator=(FaceEmbedder&&) noexcept = default;
FaceEmbedder::~FaceEmbedder() = default;

Result<FaceEmbedder> FaceEmbedder::open() {
  auto path = ensure_model(files::sface());
  if (!path) return std::unexpected(path.error());
  return open_at(*path);
}

Result<FaceEmbedder> FaceEmbedder::open_at(const std::filesystem::path& path) {
  auto session = session_from_path(path);
  if (!session) return std::unexpected(session.error());
  FaceEmbedder embedder(std::make_unique<Ort::Session>(std::move(*session)));
  auto inputs = input_names(*embedder.session_);
  if (inputs.empty()) return fail("model has no input");
  auto outputs = output_names(*embedder.session_);
  if (outputs.empty()) return fail("model has no output");
  embedder.input_.push_back(std::move(inputs.front()));
  embedder.output_.push_back(std::move(outputs.front()));
  embedder.tensor_.resize(3 * kCropSide * kCropSide);
  return embedder;
}

Result<std::vector<Embedding>> FaceEmbedder::embed(std::span<const std::span<const std::uint8_t>> crops) {
  std::vector<Embedding> embeddings;
  embeddings.reserve(crops.size());
  for (const auto crop : crops) {
    if (crop.size() != kCropBytes) return fail("face must be 112×112 RGB");
    fill_crop_input(crop, tensor_);
    constexpr std::int64_t shape[] = {1, 3, kCropSide, kCropSide};
    auto tensor = float_tensor(tensor_, shape);
    if (!tensor) return std::unexpected(tensor.error());
    auto results = run(*session_, input_, std::span(&*tensor, 1), output_);
    if (!results) return std::unexpected(results.error());
    auto view = float_output(results->front());
    if (!view) return std::unexpected(view.error());
    if (view->values.size() != kEmbeddingSize) return fail("embedding has {} values", view->values.size());
    embeddings.push_back(normalise(view->values.first<kEmbeddingSize>()));
  }
  return embeddings;
}

}  // namespace lumaret::ai
