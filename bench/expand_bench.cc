// Expand runs on the generated models against the same model calls made bare
// (inputs prepared ahead). The helper's own work per step is
// (run of 12 steps − run of 2 steps) / 10 − one bare U-Net call; the rest of
// a run (canvas conversion, noise, byte conversion) is the run's fixed cost.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "lumaret-ai/runtime/coreml.h"
#include "lumaret-ai/generative/expand.h"
#include "lumaret-ai/generative/expand_steps.h"
#include "lumaret-ai/protocol/model_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace lumaret::ai;

// A compiled copy of the generated models, made once per process.
const fs::path& folder() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / ("lumaret-expand-bench-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::copy(fs::path(LUMARET_FIXTURES_DIR) / "generative/sdxl-inpaint-1024", d, fs::copy_options::recursive);
    if (!expand::Expander::compile(d, false)) throw std::runtime_error("compile");
    std::atexit([] { fs::remove_all(folder()); });
    return d;
  }();
  return dir;
}

struct Inputs {
  std::vector<std::uint8_t> canvas = std::vector<std::uint8_t>(expand::kCanvasBytes, 90);
  std::vector<std::uint8_t> mask = std::vector<std::uint8_t>(expand::kMaskBytes, 0);
  Inputs() {
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = (i % 1024) >= 512 ? 255 : 0;
  }
};

void expand_run(benchmark::State& state) {
  auto expander = expand::Expander::open_in(folder());
  if (!expander) throw std::runtime_error(expander.error().describe());
  const Inputs in;
  const auto progress = [](std::size_t, std::size_t) { return true; };
  for (auto _ : state) {
    auto out = expander->expand_from(in.canvas, in.mask, 0, static_cast<std::size_t>(state.range(0)), progress, 1.0f);
    if (!out) throw std::runtime_error(out.error().describe());
    benchmark::DoNotOptimize(out->data());
  }
}
BENCHMARK(expand_run)->Arg(2)->Arg(12)->Unit(benchmark::kMillisecond)->MinTime(3);

void bare_model_calls(benchmark::State& state) {
  using coreml::TensorInput;
  auto open = [](const char* name, std::uint64_t units) {
    auto m = coreml::Model::open_on(model_paths::compiled_model(folder(), name), units);
    if (!m) throw std::runtime_error(m.error().describe());
    return std::move(*m);
  };
  coreml::Model encoder = open("vae_encoder", coreml::kCpuOnly);
  coreml::Model unet = open("unet", coreml::kCpuAndGpu);
  coreml::Model decoder = open("vae_decoder", coreml::kCpuOnly);
  const std::vector<float> image(3 * expand::kPixels, 0.1f), latent(expand::kLatentValues, 0.2f),
      cells(expand::kLatentValues / 4, 1.0f), temb(640, 0.3f), embeds(expand::kEmbeddingValues, 0.01f),
      time_emb(3072, 0.5f), guidance(1, 3.0f);
  const std::size_t s = expand::kLatentSide;
  const TensorInput image_in[] = {TensorInput::float32("image", {1, 3, 1024, 1024}, image)};
  const TensorInput unet_in[] = {
      TensorInput::float32("latent", {1, 4, s, s}, latent),
      TensorInput::float32("mask", {1, 1, s, s}, cells),
      TensorInput::float32("masked_latent", {1, 4, s, s}, latent),
      TensorInput::float32("temb", {2, 320}, temb),
      TensorInput::float32("prompt_embeds", {2, 77, 2048}, std::span(embeds).first(2 * expand::kTokenValues)),
      TensorInput::float32("pooled", {2, 1280}, std::span(embeds).last(2 * expand::kPooledValues)),
      TensorInput::float32("time_emb", {2, 1536}, time_emb),
      TensorInput::float32("guidance", {1}, guidance),
  };
  const TensorInput latent_in[] = {TensorInput::float32("latent", {1, 4, s, s}, latent)};
  const int unet_calls = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (unet_calls == 0) benchmark::DoNotOptimize(encoder.predict(image_in, "latent"));
    for (int i = 0; i < unet_calls; ++i) benchmark::DoNotOptimize(unet.predict(unet_in, "noise"));
    if (unet_calls == 0) benchmark::DoNotOptimize(decoder.predict(latent_in, "image"));
  }
}
// Arg 0: encoder and decoder once each; arg 1: one U-Net call.
BENCHMARK(bare_model_calls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
