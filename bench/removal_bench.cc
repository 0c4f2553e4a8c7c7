// Object removal. The diffusion remover on the generated models against the
// bare runtime sessions doing the same twelve model calls (the difference is
// the helper's own work: noise, latent updates, conversions, copies), and a
// "lama" request through the helper against the bare LaMa session.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "bench/warm_up.h"
#include "lumaret-ai/generative/diffusion.h"
#include "lumaret-ai/analysis/lama.h"
#include "lumaret-ai/imaging/planar_bytes.h"
#include "lumaret-ai/runtime/session.h"
#include "tests/support/https_server.h"
#include "tests/support/pipe_driver.h"
#include "tests/support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using namespace lumaret;

constexpr std::size_t kPicture = 512 * 512 * 3;
constexpr std::size_t kMask = 512 * 512;

fs::path fixture(const std::string& name) { return fs::path(LUMARET_FIXTURES_DIR) / "removal" / name; }

std::vector<std::uint8_t> picture() {
  std::vector<std::uint8_t> bytes(kPicture);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 999);
  return bytes;
}
std::vector<std::uint8_t> mask() {
  std::vector<std::uint8_t> bytes(kMask, 0);
  for (std::size_t i = 100000; i < 160000; ++i) bytes[i] = 1;
  return bytes;
}

Ort::Value tensor(std::vector<float>& data, std::vector<std::int64_t> shape) {
  return std::move(*ai::float_tensor(data, shape));
}

void BM_RemoverRun(benchmark::State& state) {
  test::TempDir models;
  test::ScopedEnv env("LUMARET_MODELS", models.path().string());
  fs::copy_file(fixture("moebius-ft_places2-512-coreml.zip"), models / "moebius-ft_places2-512-coreml.zip");
  if (!ai::diffusion::install_archive(models / "moebius-ft_places2-512-coreml.zip")) return state.SkipWithError("install");
  auto remover = ai::diffusion::Remover::open();
  if (!remover) return state.SkipWithError(remover.error().message().c_str());
  const auto p = picture();
  const auto m = mask();
  const ai::ProgressFn go_on = [](std::size_t, std::size_t) { return true; };
  for (auto _ : state) benchmark::DoNotOptimize(remover->inpaint_strength(p, m, 7, go_on, 0.99f));
}
BENCHMARK(BM_RemoverRun)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same model calls straight on runtime sessions over ready tensors.
void BM_RemoverBareSessions(benchmark::State& state) {
  const auto dir = fixture("packages");
  auto encoder = ai::session_from_path(dir / "vae_encoder.mlpackage/model.onnx");
  auto unet = ai::session_from_path(dir / "unet.mlpackage/model.onnx");
  auto decoder = ai::session_from_path(dir / "vae_decoder.mlpackage/model.onnx");
  if (!encoder || !unet || !decoder) return state.SkipWithError("sessions");
  std::vector<float> image(kPicture, 0.25f), latent(16384, 0.1f), cells(4096, 1.0f), masked(16384, 0.2f),
      guidance{2.0f};
  std::vector<std::int32_t> timestep{800};
  const std::string image_name[] = {"image"}, latent_name[] = {"latent"}, noise_name[] = {"noise"};
  const std::string unet_inputs[] = {"latent", "mask", "masked_latent", "timestep", "guidance"};
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const std::int64_t one[] = {1};
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      Ort::Value in[] = {tensor(image, {1, 3, 512, 512})};
      benchmark::DoNotOptimize(ai::run(*encoder, image_name, in, latent_name));
    }
    for (int i = 0; i < 9; ++i) {
      Ort::Value in[] = {tensor(latent, {1, 4, 64, 64}), tensor(cells, {1, 1, 64, 64}), tensor(masked, {1, 4, 64, 64}),
                         Ort::Value::CreateTensor<std::int32_t>(memory, timestep.data(), 1, one, 1),
                         tensor(guidance, {1})};
      benchmark::DoNotOptimize(ai::run(*unet, unet_inputs, in, noise_name));
    }
    Ort::Value in[] = {tensor(latent, {1, 4, 64, 64})};
    benchmark::DoNotOptimize(ai::run(*decoder, latent_name, in, image_name));
  }
}
BENCHMARK(BM_RemoverBareSessions)->Unit(benchmark::kMillisecond)->UseRealTime();

// "lama" through the helper over pipes, on a LaMa-shaped graph with a real
// convolution body.
// A models directory holding the LaMa-shaped graph, and a manifest with its
// digest: the copy is in place and verified, so the address is never used.
struct LamaModels {
  test::TempDir dir;
  test::HttpsServer server;
  fs::path manifest;
  LamaModels() {
    const auto graph = fixture("bench/inpainting_lama_2025jan.onnx");
    fs::copy_file(graph, dir / graph.filename());
    manifest = server.write_manifest(
        {{graph.filename().string(), {server.url("/unused"), test::sha256_hex(test::read_file(graph))}}});
  }
};

void BM_LamaHelper(benchmark::State& state) {
  LamaModels models;
  test::PipeDriver helper(test::program_path("lumaret-ai-helper"), {{"LUMARET_MODELS", models.dir.path().string()},
                                                                    {"LUMARET_MODEL_MANIFEST", models.manifest.string()}});
  auto payload = picture();
  const auto m = mask();
  payload.insert(payload.end(), m.begin(), m.end());
  helper.send("lama-warm");
  if (helper.read_line() != "ok") return state.SkipWithError("warm");
  std::vector<std::uint8_t> filled(kPicture);
  auto once = [&] {
    helper.send("lama");
    helper.write(payload);
    if (helper.read_line() != "ok") return false;
    benchmark::DoNotOptimize(helper.read_into(filled));
    return true;
  };
  bench::warm_up(once);
  for (auto _ : state)
    if (!once()) return state.SkipWithError("lama");
}
BENCHMARK(BM_LamaHelper)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_LamaBareSession(benchmark::State& state) {
  // The runtime's plain defaults, so the ratio shows what the helper's recipe adds or saves.
  Ort::Session session(ai::ort_env(), fixture("bench/inpainting_lama_2025jan.onnx").c_str(), Ort::SessionOptions{});
  std::vector<float> image(kPicture, 0.5f), holes(kMask, 0.0f);
  const std::string inputs[] = {"image", "mask"}, outputs[] = {"output"};
  auto once = [&] {
    Ort::Value in[] = {tensor(image, {1, 3, 512, 512}), tensor(holes, {1, 1, 512, 512})};
    benchmark::DoNotOptimize(ai::run(session, inputs, in, outputs));
  };
  bench::warm_up(once);
  for (auto _ : state) once();
}
BENCHMARK(BM_LamaBareSession)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// What the helper does for "lama" without the pipe: conversions, the run on
// the helper's session, the bytes of the result.
void BM_LamaInProcess(benchmark::State& state) {
  LamaModels models;
  test::ScopedEnv dir("LUMARET_MODELS", models.dir.path().string());
  test::ScopedEnv listed("LUMARET_MODEL_MANIFEST", models.manifest.string());
  auto inpainter = ai::lama::Inpainter::open_with();
  if (!inpainter) return state.SkipWithError(inpainter.error().message().c_str());
  const auto p = picture();
  const auto m = mask();
  auto once = [&] { benchmark::DoNotOptimize(inpainter->inpaint(p, m)); };
  bench::warm_up(once);
  for (auto _ : state) once();
}
BENCHMARK(BM_LamaInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The helper's recipe on the same graph and tensors, in this process: the
// difference to the bare session is the recipe's own.
void BM_LamaRecipeSession(benchmark::State& state) {
  auto session = ai::session_from_path(fixture("bench/inpainting_lama_2025jan.onnx"));
  if (!session) return state.SkipWithError(session.error().message().c_str());
  std::vector<float> image(kPicture, 0.5f), holes(kMask, 0.0f);
  const std::string inputs[] = {"image", "mask"}, outputs[] = {"output"};
  auto once = [&] {
    Ort::Value in[] = {tensor(image, {1, 3, 512, 512}), tensor(holes, {1, 1, 512, 512})};
    benchmark::DoNotOptimize(ai::run(*session, inputs, in, outputs));
  };
  bench::warm_up(once);
  for (auto _ : state) once();
}
BENCHMARK(BM_LamaRecipeSession)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// LaMa's output back to pixels: 512 × 512 planar floats on a 0 … 255 scale.
void BM_PlanarToBytes(benchmark::State& state) {
  std::vector<float> planar(kPicture);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-8.0f, 263.0f);
  for (auto& v : planar) v = value(random);
  for (auto _ : state) benchmark::DoNotOptimize(ai::planar_to_bytes(planar, 1.0f));
}
BENCHMARK(BM_PlanarToBytes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
