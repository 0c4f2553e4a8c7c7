// Segmentation on the real SAM 2.1 package through the helper against bare
// runtime sessions on its two graphs, side by side in one run. The package is
// the real-model tier's export of the hub's weights
// (tests/reference/sam_export.py): mask-object-sam21-small.dtmodel with
// encoder.onnx and decoder.onnx beside it in
// ${XDG_CACHE_HOME:-~/.cache}/lumaret-tests/sam21-export. Without it every
// benchmark here is skipped with that reason.
//
// Per request (both sides warmed up first):
// - "sam-encode" of a 1024 × 1024 and of a 6000 × 4000 picture through a
//   running helper's pipes, against one encoder run on a ready tensor with
//   the runtime's plain session defaults (the bare side has no resize);
// - "sam-mask" with 1 and with 5 points, against one decoder run on the
//   same embedding and points.
// Cold start: spawn the helper, which verifies and opens the package, for
// its first "sam-encode 1024 1024" up to the reply, against spawning bare_run,
// which creates both sessions from the graph files and runs the encoder once.
// Each cold start is timed unwatched, then run again with the process's
// private memory (smaps_rollup Private_Clean + Private_Dirty) sampled every
// millisecond until it answered, for the peak reported as private_KiB.
//
//   build/bin/sam_real_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "bench/cold_start.h"
#include "bench/warm_up.h"
#include "lumaret-ai/analysis/sam.h"
#include "lumaret-ai/runtime/session.h"
#include "tests/support/pipe_driver.h"
#include "tests/support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace lumaret;

constexpr char kPackage[] = "mask-object-sam21-small";

// The export, copied once into a models folder of its own with a manifest
// that carries its digest and an address that is never used.
struct Export {
  fs::path encoder, decoder;
  std::map<std::string, std::string> env;
  std::string reason;  // empty when the export is there
};

const Export& the_export() {
  static const Export made = [] {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const fs::path base = cache && *cache ? fs::path(cache) : fs::path(home ? home : "/") / ".cache";
    const fs::path dir = base / "lumaret-tests" / "sam21-export";
    const fs::path package = dir / (std::string(kPackage) + ".dtmodel");
    Export out{dir / "encoder.onnx", dir / "decoder.onnx", {}, {}};
    for (const auto& needed : {package, out.encoder, out.decoder, fs::path(package.string() + ".sha256")})
      if (!fs::is_regular_file(needed))
        return Export{{}, {}, {}, "no SAM 2.1 export at " + needed.string() + " (tests/reference/sam_export.py makes it)"};
    std::string digest;
    std::ifstream(package.string() + ".sha256") >> digest;
    static test::TempDir models;
    fs::copy_file(package, models / package.filename());
    std::ofstream(models / "manifest.json") << R"({"packages": {")" << kPackage
                                            << R"(": {"url": "https://127.0.0.1:1/never", "sha256": ")" << digest
                                            << "\"}}}";
    out.env = {{"LUMARET_MODELS", models.path().string()},
               {"LUMARET_MODEL_MANIFEST", (models / "manifest.json").string()}};
    return out;
  }();
  return made;
}

// Smooth structure and noise, like a photo.
std::vector<std::uint8_t> picture(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  std::mt19937 random(7);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint32_t c = 0; c < 3; ++c) {
        const auto v = (x * (c + 1) / 31 + y * (3 - c) / 23) % 200 + random() % 56;
        rgb[(std::size_t{y} * width + x) * 3 + c] = static_cast<std::uint8_t>(v);
      }
  return rgb;
}

// Positive and negative clicks spread over the picture.
std::vector<ai::sam::PromptPoint> points(std::size_t count) {
  const ai::sam::PromptPoint all[] = {
      {0.45f, 0.55f, 1}, {0.6f, 0.4f, 1}, {0.1f, 0.1f, 0}, {0.3f, 0.7f, 1}, {0.9f, 0.85f, 0}};
  return {all, all + count};
}

// A helper with the export in its models folder.
test::PipeDriver helper() {
  return test::PipeDriver(test::program_path("lumaret-ai-helper"), the_export().env, std::chrono::minutes(5));
}

bool encode(test::PipeDriver& helper, std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgb) {
  helper.send("sam-encode " + std::to_string(width) + " " + std::to_string(height));
  helper.write(rgb);
  return helper.read_line() == "ok";
}

void helper_encodes(benchmark::State& state, std::uint32_t width, std::uint32_t height) {
  if (!the_export().reason.empty()) return state.SkipWithError(the_export().reason.c_str());
  const auto rgb = picture(width, height);
  auto driver = helper();
  bool good = true;
  bench::warm_up([&] { good = good && encode(driver, width, height, rgb); });
  if (!good) return state.SkipWithError("a warm-up encode failed");
  for (auto _ : state)
    if (!encode(driver, width, height, rgb)) return state.SkipWithError("an encode failed");
}

void helper_masks(benchmark::State& state, std::size_t count) {
  if (!the_export().reason.empty()) return state.SkipWithError(the_export().reason.c_str());
  auto driver = helper();
  if (!encode(driver, 1024, 1024, picture(1024, 1024))) return state.SkipWithError("the encode failed");
  const auto clicks = points(count);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(clicks.data());
  std::vector<std::uint8_t> mask(1024 * 1024);
  auto once = [&] {
    driver.send("sam-mask " + std::to_string(count));
    driver.write(std::span(bytes, clicks.size() * sizeof clicks[0]));
    if (driver.read_line() != "ok 1024") return false;
    return driver.read_into(mask) == mask.size();
  };
  bool good = true;
  bench::warm_up([&] { good = good && once(); });
  if (!good) return state.SkipWithError("a warm-up mask failed");
  for (auto _ : state)
    if (!once()) return state.SkipWithError("a mask failed");
}

// The bare sessions: the graph files with the runtime's plain defaults.
struct Bare {
  Ort::Session encoder{ai::ort_env(), the_export().encoder.c_str(), Ort::SessionOptions{}};
  Ort::Session decoder{ai::ort_env(), the_export().decoder.c_str(), Ort::SessionOptions{}};
  std::vector<float> tensor;
  std::vector<std::string> encoder_outputs = ai::output_names(encoder);

  Bare() {
    // The tensor of the helper's picture, so both sides run on the same values.
    tensor = ai::sam::preprocess(picture(1024, 1024), 1024, 1024).value();
  }
  std::vector<Ort::Value> encode() {
    constexpr std::int64_t shape[] = {1, 3, 1024, 1024};
    auto image = ai::float_tensor(tensor, shape).value();
    const std::vector<std::string> inputs{"image"};
    return ai::run(encoder, inputs, std::span(&image, 1), encoder_outputs).value();
  }
};

void bare_encodes(benchmark::State& state) {
  if (!the_export().reason.empty()) return state.SkipWithError(the_export().reason.c_str());
  Bare bare;
  bench::warm_up([&] { benchmark::DoNotOptimize(bare.encode()); });
  for (auto _ : state) benchmark::DoNotOptimize(bare.encode());
}

void bare_masks(benchmark::State& state, std::size_t count) {
  if (!the_export().reason.empty()) return state.SkipWithError(the_export().reason.c_str());
  Bare bare;
  auto embedding = bare.encode();
  std::vector<Ort::Value> inputs;
  for (const char* name : {"image_embed", "high_res_feats_0", "high_res_feats_1"})
    for (std::size_t i = 0; i < bare.encoder_outputs.size(); ++i)
      if (bare.encoder_outputs[i] == name) inputs.push_back(std::move(embedding[i]));
  if (inputs.size() != 3) return state.SkipWithError("the encoder lacks an output");
  std::vector<float> coords, labels, mask(256 * 256, 0.0f);
  for (const auto& p : points(count)) {
    coords.push_back(p.x * 1024);
    coords.push_back(p.y * 1024);
    labels.push_back(p.label);
  }
  float flag = 0;
  const auto n = static_cast<std::int64_t>(count);
  const std::int64_t coords_shape[] = {1, n, 2}, labels_shape[] = {1, n}, mask_shape[] = {1, 1, 256, 256},
                     flag_shape[] = {1};
  inputs.push_back(ai::float_tensor(coords, coords_shape).value());
  inputs.push_back(ai::float_tensor(labels, labels_shape).value());
  inputs.push_back(ai::float_tensor(mask, mask_shape).value());
  inputs.push_back(ai::float_tensor(std::span(&flag, 1), flag_shape).value());
  const std::vector<std::string> in{"image_embed", "high_res_feats_0", "high_res_feats_1", "point_coords",
                                    "point_labels", "mask_input", "has_mask_input"};
  const auto out = ai::output_names(bare.decoder);
  auto once = [&] { benchmark::DoNotOptimize(ai::run(bare.decoder, in, inputs, out).value()); };
  bench::warm_up(once);
  for (auto _ : state) once();
}


void BM_SamColdStart(benchmark::State& state) {
  if (!the_export().reason.empty()) return state.SkipWithError(the_export().reason.c_str());
  const auto rgb = picture(1024, 1024);
  bench::cold_starts(state, [&](bench::ColdStart& start) {
    auto driver = helper();
    start.spawned(driver.pid());
    const bool encoded = encode(driver, 1024, 1024, rgb);
    start.answered();
    return encoded;
  });
}

void BM_SamBareColdStart(benchmark::State& state) {
  if (!the_export().reason.empty()) return state.SkipWithError(the_export().reason.c_str());
  const std::vector<std::string> args{the_export().encoder.string(), "image=1x3x1024x1024",
                                      "--also=" + the_export().decoder.string()};
  bench::bare_run_cold(state, args);
}

void BM_SamEncode1024Helper(benchmark::State& s) { helper_encodes(s, 1024, 1024); }
void BM_SamEncode6000x4000Helper(benchmark::State& s) { helper_encodes(s, 6000, 4000); }
void BM_SamEncodeBare(benchmark::State& s) { bare_encodes(s); }
void BM_SamMask1Helper(benchmark::State& s) { helper_masks(s, 1); }
void BM_SamMask1Bare(benchmark::State& s) { bare_masks(s, 1); }
void BM_SamMask5Helper(benchmark::State& s) { helper_masks(s, 5); }
void BM_SamMask5Bare(benchmark::State& s) { bare_masks(s, 5); }

}  // namespace

BENCHMARK(BM_SamEncode1024Helper)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_SamEncode6000x4000Helper)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_SamEncodeBare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_SamMask1Helper)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SamMask1Bare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SamMask5Helper)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SamMask5Bare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SamColdStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SamBareColdStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

BENCHMARK_MAIN();
