// "sam-mask" through the helper (request line and point in, mask bytes out,
// over pipes) against the bare decoder session (the runtime's plain session
// defaults) run on the same inputs, side by side in one run. The decoder is the generated one of the test fixtures
// (tests/fixtures/make_packages.py): cheap, so the helper's own share shows.
//
//   build/bench/sam_mask_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "bench/warm_up.h"
#include "lumaret-ai/packages/dtmodel.h"
#include "lumaret-core/sha256.h"
#include "lumaret-ai/analysis/sam.h"
#include "lumaret-ai/analysis/segmenter.h"
#include "lumaret-ai/runtime/session.h"
#include "tests/support/pipe_driver.h"

namespace {

namespace fs = std::filesystem;
using namespace lumaret::ai;

const fs::path kPackage = LUMARET_FIXTURES_DIR "/packages/mask-object-sam21-small.dtmodel";

// A models directory holding the package, and a manifest with its digest
// and an address that is never used.
struct Models {
  fs::path dir;
  fs::path manifest;
  Models() {
    std::string pattern = (fs::temp_directory_path() / "lumaret-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    dir = pattern;
    fs::copy_file(kPackage, dir / kPackage.filename());
    manifest = dir / "manifest.json";
    std::ofstream(manifest) << R"({"packages": {"mask-object-sam21-small": {"url": "https://127.0.0.1:1/never", "sha256": ")"
                            << lumaret::sha256_file(kPackage).value() << "\"}}}";
  }
  ~Models() { fs::remove_all(dir); }
};

const sam::PromptPoint kPoint{0.3f, 0.6f, 1.0f};

void BM_SamMaskThroughHelper(benchmark::State& state) {
  Models models;
  lumaret::test::PipeDriver helper(lumaret::test::program_path("lumaret-ai-helper"),
                                   {{"LUMARET_MODELS", models.dir.string()},
                                    {"LUMARET_MODEL_MANIFEST", models.manifest.string()}});
  helper.send("sam-encode 640 480");
  helper.write(std::vector<std::uint8_t>(640 * 480 * 3, 90));
  if (helper.read_line() != "ok") return state.SkipWithError("sam-encode failed");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&kPoint);
  std::vector<std::uint8_t> mask(1024 * 1024);
  auto once = [&] {
    helper.send("sam-mask 1");
    helper.write(std::span(bytes, sizeof kPoint));
    if (helper.read_line() != "ok 1024") return false;
    benchmark::DoNotOptimize(helper.read_into(mask));
    return true;
  };
  lumaret::bench::warm_up(once);
  for (auto _ : state)
    if (!once()) return state.SkipWithError("sam-mask failed");
}
BENCHMARK(BM_SamMaskThroughHelper)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The helper's own path without the pipe: the segmenter predicts, chooses
// and converts to bytes.
void BM_SamMaskInProcess(benchmark::State& state) {
  Models models;
  auto segmenter = Segmenter::open_package(kPackage, models.dir);
  if (!segmenter) return state.SkipWithError(segmenter.error().message().c_str());
  if (!segmenter->encode(std::vector<std::uint8_t>(640 * 480 * 3, 90), 640, 480))
    return state.SkipWithError("encode failed");
  auto once = [&] { benchmark::DoNotOptimize(segmenter->mask(std::span(&kPoint, 1), false)); };
  lumaret::bench::warm_up(once);
  for (auto _ : state) once();
}
BENCHMARK(BM_SamMaskInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_SamDecoderSessionBare(benchmark::State& state) {
  auto package = DtModel::open(kPackage).value();
  std::vector<std::uint8_t> rgb(640 * 480 * 3, 90);
  auto encoder = sam::Encoder::open(package.graph("encoder").value(), true, {}).value();
  auto embedding = encoder.encode(sam::preprocess(rgb, 640, 480).value()).value();
  // The runtime's plain defaults, so the ratio shows what the helper's recipe adds or saves.
  const auto graph = package.graph("decoder").value();
  Ort::Session session(ort_env(), graph.data(), graph.size(), Ort::SessionOptions{});

  std::vector<float> coords{kPoint.x * 1024, kPoint.y * 1024}, labels{kPoint.label}, mask(256 * 256, 0.0f);
  float flag = 0;
  const std::int64_t embed_shape[] = {1, 256, 64, 64}, f0[] = {1, 32, 256, 256}, f1[] = {1, 64, 128, 128},
                     coords_shape[] = {1, 1, 2}, labels_shape[] = {1, 1}, mask_shape[] = {1, 1, 256, 256},
                     flag_shape[] = {1};
  std::vector<Ort::Value> inputs;
  inputs.push_back(float_tensor(embedding.image_embed, embed_shape).value());
  inputs.push_back(float_tensor(embedding.high_res_feats_0, f0).value());
  inputs.push_back(float_tensor(embedding.high_res_feats_1, f1).value());
  inputs.push_back(float_tensor(coords, coords_shape).value());
  inputs.push_back(float_tensor(labels, labels_shape).value());
  inputs.push_back(float_tensor(mask, mask_shape).value());
  inputs.push_back(float_tensor(std::span(&flag, 1), flag_shape).value());
  const std::vector<std::string> in{"image_embed", "high_res_feats_0", "high_res_feats_1", "point_coords",
                                    "point_labels", "mask_input", "has_mask_input"};
  const std::vector<std::string> out{"masks", "iou_predictions", "low_res_masks"};
  auto once = [&] {
    auto values = run(session, in, inputs, out);
    if (values) benchmark::DoNotOptimize(values->data());
    return values.has_value();
  };
  lumaret::bench::warm_up(once);
  for (auto _ : state)
    if (!once()) return state.SkipWithError("decoder run failed");
}
BENCHMARK(BM_SamDecoderSessionBare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
