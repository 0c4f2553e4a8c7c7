#include "lumaret-ai/packages/rawdenoise.h"

#include <bit>
#include <cstdlib>

#include <fmt/format.h>

#include "lumaret-ai/packages/dtmodel.h"
#include "lumaret-ai/packages/dtmodel_fetch.h"
#include "lumaret-ai/protocol/model_paths.h"
#include "lumaret-ai/protocol/models_dir.h"
#include "lumaret-ai/runtime/onnx_model.h"
#include "lumaret-ai/runtime/session.h"
#include "lumaret-core/log.h"

namespace lumaret::ai::rawdenoise {
namespace {

constexpr std::array<std::int64_t, 4> kTileShape{1, 3, kTileSide, kTileSide};

// The tile goes to the first input and comes from the first output,
// whatever their names.
constexpr TensorSpec kTensors[] = {
    {Port::Input, "", Element::Float32},
    {Port::Output, "", Element::Float32, "denoised tile"},
};
constexpr GraphSpec kGraph{"model_linear", kTensors};

// Core ML first unless LUMARET_RAWDENOISE_CPU is present; the CPU when
// Core ML fails.
Result<Ort::Session> session_on_coreml_or_cpu(std::span<const std::uint8_t> graph,
                                              const std::filesystem::path& models_dir) {
  CoreMlOptions options;
  options.cache_dir = model_paths::rawdenoise_cache(models_dir);
  options.neural_network = false;
  options.profile_compute_plan = false;
  options.compute_units = ComputeUnits::CpuAndNeuralEngine;
  return session_or_cpu(graph, std::getenv("LUMARET_RAWDENOISE_CPU") != nullptr, options, "rawdenoise");
}

Result<std::filesystem::path> fetch_package() {
  return dtmodel::rawdenoise().fetch(models_dir());
}

}  // namespace

Denoiser::Denoiser(std::unique_ptr<Ort::Session> session, std::vector<std::string> inputs,
                   std::vector<std::string> outputs)
    : session_(std::move(session)), inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}
Denoiser::Denoiser(Denoiser&&) noexcept = default;
Denoiser& Denoiser::operator=(Denoiser&&) noexcept = default;
Denoiser::~Denoiser() = default;

namespace {
spdlog::logger& logger() { return lumaret::log::get("lumaret_ai::rawdenoise"); }
}  // namespace

Result<Denoiser> Denoiser::open() {
  auto path = fetch_package();
  if (!path) return std::unexpected(std::move(path.error()));
  auto package = DtModel::open(*path);
  if (!package) return std::unexpected(std::move(package.error()));
  auto graph = package->graph("model_linear");
  if (!graph) return std::unexpected(std::move(graph.error()));
  auto denoiser = from_graph(*graph, models_dir());
  // A package whose digest matched but whose graph the runtime cannot build:
  // the reply is the runtime's, the log names the file and the way on.
  if (!denoiser) logger().warn("{}", not_the_model(*path, denoiser.error()).one_line());
  return denoiser;
}

Result<Denoiser> Denoiser::from_graph(std::span<const std::uint8_t> graph, const std::filesystem::path& models_dir) {
  auto session = checked(session_on_coreml_or_cpu(graph, models_dir), kGraph);
  if (!session) return std::unexpected(std::move(session.error()));
  return Denoiser(std::move(session->session), std::move(session->names.inputs), std::move(session->names.outputs));
}

Result<std::span<const float>> Denoiser::run_tile(std::span<const float> tile) {
  if (tile.size() != kTileValues) return fail("tile must be 3×{0}×{0}", kTileSide);
  last_.reset();  // its memory can serve this run
  // The runtime only reads its input; the C API takes it as mutable memory.
  auto input = float_tensor(std::span(const_cast<float*>(tile.data()), tile.size()), kTileShape);
  if (!input) return std::unexpected(std::move(input.error()));
  auto values = run(*session_, inputs_, std::span(&*input, 1), outputs_);
  if (!values) return std::unexpected(std::move(values.error()));
  auto output = float_output(values->front());
  if (!output) return std::unexpected(std::move(output.error()).context("denoised tile"));
  if (output->values.size() != kTileValues) return fail("unexpected output size {}", output->values.size());
  last_ = std::make_unique<Ort::Value>(std::move(values->front()));
  return output->values;
}

Result<std::vector<float>> Denoiser::denoise(std::span<const float> tile) {
  auto values = run_tile(tile);
  if (!values) return std::unexpected(std::move(values.error()));
  return std::vector<float>(values->begin(), values->end());
}

Result<std::span<const std::uint8_t>> Denoiser::denoise_bytes(std::span<const float> tile) {
  static_assert(std::endian::native == std::endian::little);
  auto values = run_tile(tile);
  if (!values) return std::unexpected(std::move(values.error()));
  return std::span(reinterpret_cast<const std::uint8_t*>(values->data()), values->size_bytes());
}

Status Denoiser::prepare() {
  auto path = fetch_package();
  if (!path) return std::unexpected(std::move(path.error()));
  return {};
}

bool Denoiser::is_ready() {
  std::error_code code;
  return std::filesystem::is_regular_file(model_paths::package(models_dir(), dtmodel::rawdenoise().name), code);
}

}  // namespace lumaret::ai::rawdenoise
