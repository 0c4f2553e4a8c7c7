#include "lumaret-ai/analysis/segmenter.h"

#include <thread>

#include "lumaret-ai/packages/dtmodel.h"
#include "lumaret-ai/packages/dtmodel_fetch.h"
#include "lumaret-ai/protocol/model_paths.h"
#include "lumaret-ai/protocol/models_dir.h"
#include "lumaret-ai/runtime/onnx_model.h"
#include "lumaret-ai/runtime/session.h"
#include "lumaret-core/log.h"
#include "lumaret-core/platform/system.h"

namespace lumaret::ai {
namespace {

spdlog::logger& logger() { return lumaret::log::get("lumaret_ai::sam"); }

// A package whose digest matched but whose graph the runtime cannot build:
// the reply keeps its context, the log names the file and the way on.
Error told_not_the_model(const std::filesystem::path& package, Error cause) {
  logger().warn("{}", not_the_model(package, cause).one_line());
  return cause;
}

}  // namespace

Segmenter::Segmenter(sam::Encoder encoder, sam::Decoder decoder)
    : encoder_(std::move(encoder)), decoder_(std::move(decoder)) {}

Result<Segmenter> Segmenter::open() {
  const auto dir = models_dir();
  // The copy in place is opened, and its sessions built, while its digest is
  // computed; the segmenter leaves here only once the digest matched. A
  // damaged copy takes its sessions with it, and the fetch downloads it again.
  if (auto pending = dtmodel::sam().check_in_background(dir)) {
    auto opened = open_package(pending->path(), model_paths::package(dir, dtmodel::sam().name), dir);
    auto matched = pending->matched();
    if (!matched) return std::unexpected(std::move(matched.error()));
    if (*matched) return opened;
    logger().debug("the package in place failed its digest; its sessions are dropped");
  }
  auto path = package();
  if (!path) return std::unexpected(std::move(path.error()));
  return open_package(*path, dir);
}

Result<Segmenter> Segmenter::open_package(const std::filesystem::path& package,
                                          const std::filesystem::path& models_dir) {
  return open_package(package, package, models_dir);
}

Result<Segmenter> Segmenter::open_package(const std::filesystem::path& package, const std::filesystem::path& named,
                                          const std::filesystem::path& models_dir) {
  auto model = DtModel::open(package, named);
  if (!model) return std::unexpected(std::move(model.error()));
  CoreMlOptions options;
  options.cache_dir = model_paths::encoder_cache(models_dir);
  options.neural_network = false;
  options.profile_compute_plan = false;
  options.compute_units = ComputeUnits::CpuAndNeuralEngine;

  auto encoder_graph = model->graph("encoder");
  if (!encoder_graph) return std::unexpected(std::move(encoder_graph.error()));
  // One build after the other: the decoder built beside the encoder saved a
  // fraction of a second but held some 50 MB more through the first encode.
  auto encoder = sam::Encoder::open(*encoder_graph, true, options);
  if (!encoder)
    return std::unexpected(told_not_the_model(named, std::move(encoder.error())).context("loading SAM encoder on cpu"));
  auto decoder_graph = model->graph("decoder");
  if (!decoder_graph) return std::unexpected(std::move(decoder_graph.error()));
  auto decoder = sam::Decoder::open(*decoder_graph);
  if (!decoder)
    return std::unexpected(told_not_the_model(named, std::move(decoder.error())).context("loading SAM decoder"));

  Segmenter segmenter(std::move(*encoder), std::move(*decoder));
  // Only the encoder graph outlives the package, until the background build;
  // a runtime without Core ML refuses that build before it reads a byte, so
  // there the graph is not kept for it.
  auto bytes = model->release_graph("encoder");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!coreml_available()) *bytes = {};
  segmenter.pending_faster_.emplace(std::move(*bytes), std::move(options));
  // Building sessions from bytes leaves the parsed graphs' memory freed but
  // kept by the allocator, some 50 MB through the first encode; the package
  // goes first.
  *model = DtModel();
  core::platform::release_free_memory();
  return segmenter;
}

void Segmenter::load_faster() {
  if (!pending_faster_) return;
  auto [bytes, options] = std::move(*pending_faster_);
  pending_faster_.reset();
  builder_ = std::jthread([bytes = std::move(bytes), options = std::move(options), slot = faster_slot_] {
    auto encoder = sam::Encoder::open(bytes, false, options);
    if (!encoder) {
      encoder.error().context("loading SAM encoder on coreml");
      logger().warn("CoreML unavailable ({}), the CPU encoder stays", encoder.error().one_line());
      return;
    }
    std::lock_guard lock(slot->mutex);
    slot->encoder = std::move(*encoder);
  });
}

Status Segmenter::encode(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height) {
  const unsigned __int128 needed = static_cast<unsigned __int128>(width) * height * 3;
  if (needed > rgb.size()) return fail("rgb buffer does not match {}×{}", width, height);
  auto tensor = sam::preprocess(rgb, width, height);
  if (!tensor) return std::unexpected(std::move(tensor.error()));
  return encode_tensor(*tensor);
}

Status Segmenter::encode_tensor(std::span<const float> tensor) {
  // Never wait for the loader: if it holds the lock right now, the current
  // encoder serves this picture and the swap happens at a later one.
  if (std::unique_lock lock(faster_slot_->mutex, std::try_to_lock); lock.owns_lock() && faster_slot_->encoder) {
    encoder_ = std::move(*faster_slot_->encoder);
    faster_slot_->encoder.reset();
    faster_in_use_ = true;
  }

  auto embedding = encoder_.encode(tensor);
  if (!embedding) return std::unexpected(std::move(embedding.error()));
  embedding_ = std::move(*embedding);
  load_faster();
  return {};
}

Result<std::pair<std::uint32_t, std::span<const std::uint8_t>>> Segmenter::mask(
    std::span<const sam::PromptPoint> points, bool whole) {
  if (!embedding_) return fail("no picture encoded");
  std::vector<sam::PromptPoint> scaled(points.begin(), points.end());
  for (auto& p : scaled) {
    p.x *= sam::kSide;
    p.y *= sam::kSide;
  }
  auto prediction = decoder_.predict(*embedding_, scaled);
  if (!prediction) return std::unexpected(std::move(prediction.error()));
  const std::size_t chosen = whole ? prediction->whole() : prediction->best();
  const auto logits = prediction->candidate(chosen);
  mask_bytes_.resize(logits.size());
  sam::mask_bytes(logits, mask_bytes_);
  decoder_.recycle(std::move(*prediction));
  return std::pair{prediction->size, std::span<const std::uint8_t>(mask_bytes_)};
}

Result<std::filesystem::path> Segmenter::package() {
  return dtmodel::sam().fetch(models_dir());
}

bool Segmenter::is_ready() {
  std::error_code code;
  return std::filesystem::is_regular_file(model_paths::package(models_dir(), dtmodel::sam().name), code);
}

}  // namespace lumaret::ai
