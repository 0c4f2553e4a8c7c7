// The published models through the helper against bare runtime sessions on
// the same files, which the helper fetches into the real-model tier's kept
// folder (tests/support/real_models.h); a file the hub does not serve skips
// its benchmarks with the reason.
//
// Per request: one request through a running helper's pipes (BM_*Helper)
// against one run of a session with the runtime's plain defaults
// (BM_*Bare), both warmed up first.
// Cold start to the first reply: spawn the helper, which verifies, opens and
// runs the model for the first request (BM_*ColdStart), against spawning a
// program that creates the session from the file and runs it once
// (bare_run, BM_*BareColdStart). Each cold start is timed unwatched, then run
// again with the process's private memory (smaps_rollup Private_Clean +
// Private_Dirty) sampled every millisecond until it answered, for the peak
// reported as private_KiB.
// "big" is a generated depth-shaped model of 90 MB (make_big_model.py), so
// the cold start of a file of a published model's size is measured here too.
//
//   build/bin/real_models_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <onnxruntime_cxx_api.h>

#include "bench/cold_start.h"
#include "bench/warm_up.h"
#include "lumaret-ai/analysis/file_session.h"
#include "lumaret-ai/store/download.h"
#include "lumaret-ai/protocol/settings.h"
#include "lumaret-ai/runtime/session.h"
#include "tests/support/https_server.h"
#include "tests/support/pipe_driver.h"
#include "tests/support/real_models.h"
#include "tests/support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using namespace lumaret;

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
fs::path fixture(const std::string& name) { return fs::path(LUMARET_FIXTURES_DIR) / name; }

struct Input {
  std::string name;
  std::vector<std::int64_t> shape;
};

// One model: how to get it, one request for it, and the bare run's inputs.
struct Subject {
  std::string extension, file, manifest;
  std::string line;
  std::vector<std::uint8_t> payload;
  std::size_t reply_bytes;
  std::vector<Input> inputs;
};

Subject people() {
  std::vector<std::uint8_t> crop(112 * 112 * 3);
  for (std::size_t i = 0; i < crop.size(); ++i) crop[i] = static_cast<std::uint8_t>(i * 7 + i / 336);
  return {"people", "face_recognition_sface_2021dec.onnx", "", "embed 1", crop, 128 * 4, {{"data", {1, 3, 112, 112}}}};
}
Subject depth() {
  return {"depth", "depth_anything_v2_small.onnx", "", "depth", bytes_of(fixture("astronaut_518.rgb")),
          518 * 518, {{"pixel_values", {1, 3, 518, 518}}}};
}
Subject lama() {
  auto payload = bytes_of(fixture("coffee_512.rgb"));
  const auto mask = bytes_of(fixture("coffee_spoon_mask.bin"));
  payload.insert(payload.end(), mask.begin(), mask.end());
  return {"remove", "inpainting_lama_2025jan.onnx", "", "lama", payload, 512 * 512 * 3,
          {{"image", {1, 3, 512, 512}}, {"mask", {1, 1, 512, 512}}}};
}

// Where a subject's file is and the helper's environment for it; empty
// `path` with the reason when it cannot be had.
struct Place {
  fs::path path;
  std::map<std::string, std::string> env;
  std::string reason;
};

// The 90 MB generated model, verified through a manifest that names it.
const Place& big_place() {
  static const Place place = [] {
    static test::TempDir dir;
    const fs::path models = dir / "models", model = models / "depth_anything_v2_small.onnx";
    fs::create_directories(models);
    const std::string command = LUMARET_PYTHON " '" LUMARET_SOURCE_DIR "/bench/make_big_model.py' '" + model.string() + "'";
    if (std::system(command.c_str()) != 0) return Place{{}, {}, "make_big_model.py failed"};
    std::ofstream(dir / "manifest.json") << R"({"files": {"depth_anything_v2_small.onnx": {"url": "https://127.0.0.1:1/x", "sha256": ")"
                                         << test::sha256_hex(test::read_file(model)) << "\"}}}";
    return Place{model, {{"LUMARET_MODELS", models.string()}, {"LUMARET_MODEL_MANIFEST", (dir / "manifest.json").string()}}, ""};
  }();
  return place;
}

const Place& place_of(const Subject& subject) {
  static std::map<std::string, Place> places;
  if (auto it = places.find(subject.extension); it != places.end()) return it->second;
  auto model = test::real_model(subject.extension, subject.file, subject.manifest);
  return places[subject.extension] = Place{model.ready() ? model.path : fs::path(), model.env, model.reason};
}


bool ask(test::PipeDriver& helper, const Subject& subject, std::vector<std::uint8_t>& reply) {
  helper.send(subject.line);
  helper.write(subject.payload);
  if (helper.read_line() != "ok") return false;
  return helper.read_into(reply) == reply.size();
}

void helper_requests(benchmark::State& state, const Subject& subject, const Place& place) {
  if (place.path.empty()) return state.SkipWithError(place.reason.c_str());
  test::PipeDriver helper(test::program_path("lumaret-ai-helper"), place.env, std::chrono::minutes(5));
  std::vector<std::uint8_t> reply(subject.reply_bytes);
  if (!ask(helper, subject, reply)) return state.SkipWithError("the helper's first request failed");
  bool good = true;
  bench::warm_up([&] { good = good && ask(helper, subject, reply); });
  for (auto _ : state)
    if (!ask(helper, subject, reply)) return state.SkipWithError("a request failed");
  if (!good) state.SkipWithError("a warm-up request failed");
}

void bare_runs(benchmark::State& state, const Subject& subject, const Place& place) {
  if (place.path.empty()) return state.SkipWithError(place.reason.c_str());
  Ort::Session session(ai::ort_env(), place.path.c_str(), Ort::SessionOptions{});
  std::vector<std::vector<float>> data;
  std::vector<std::string> names;
  for (const auto& input : subject.inputs) {
    std::size_t count = 1;
    for (auto dim : input.shape) count *= static_cast<std::size_t>(dim);
    data.emplace_back(count, 0.5f);
    names.push_back(input.name);
  }
  // The first input and output whatever their names, as the helper binds them.
  if (subject.inputs.size() == 1) names = {ai::input_names(session).front()};
  const std::vector<std::string> outputs{ai::output_names(session).front()};
  auto once = [&] {
    std::vector<Ort::Value> in;
    for (std::size_t i = 0; i < data.size(); ++i) in.push_back(std::move(*ai::float_tensor(data[i], subject.inputs[i].shape)));
    benchmark::DoNotOptimize(ai::run(session, names, in, outputs));
  };
  bench::warm_up(once);
  for (auto _ : state) once();
}

void helper_cold(benchmark::State& state, const Subject& subject, const Place& place) {
  if (place.path.empty()) return state.SkipWithError(place.reason.c_str());
  std::vector<std::uint8_t> reply(subject.reply_bytes);
  bench::cold_starts(state, [&](bench::ColdStart& start) {
    test::PipeDriver helper(test::program_path("lumaret-ai-helper"), place.env, std::chrono::minutes(5));
    start.spawned(helper.pid());
    const bool asked = ask(helper, subject, reply);
    start.answered();
    return asked;
  });
}

void bare_cold(benchmark::State& state, const Subject& subject, const Place& place) {
  if (place.path.empty()) return state.SkipWithError(place.reason.c_str());
  std::vector<std::string> args{place.path.string()};
  for (const auto& input : subject.inputs) {
    std::string dims;
    for (auto dim : input.shape) dims += (dims.empty() ? "" : "x") + std::to_string(dim);
    args.push_back(input.name + "=" + dims);
  }
  bench::bare_run_cold(state, args);
}

// The bare inputs of a real depth file are named by the file itself.
Subject big() { return depth(); }

void BM_PeopleHelper(benchmark::State& s) { helper_requests(s, people(), place_of(people())); }
void BM_PeopleBare(benchmark::State& s) { bare_runs(s, people(), place_of(people())); }
void BM_DepthHelper(benchmark::State& s) { helper_requests(s, depth(), place_of(depth())); }
void BM_DepthBare(benchmark::State& s) { bare_runs(s, depth(), place_of(depth())); }
void BM_LamaHelper(benchmark::State& s) { helper_requests(s, lama(), place_of(lama())); }
void BM_LamaBare(benchmark::State& s) { bare_runs(s, lama(), place_of(lama())); }
BENCHMARK(BM_PeopleHelper)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_PeopleBare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_DepthHelper)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_DepthBare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_LamaHelper)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_LamaBare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_DepthColdStart(benchmark::State& s) { helper_cold(s, depth(), place_of(depth())); }
void BM_DepthBareColdStart(benchmark::State& s) { bare_cold(s, depth(), place_of(depth())); }
void BM_LamaColdStart(benchmark::State& s) { helper_cold(s, lama(), place_of(lama())); }
void BM_LamaBareColdStart(benchmark::State& s) { bare_cold(s, lama(), place_of(lama())); }
void BM_PeopleColdStart(benchmark::State& s) { helper_cold(s, people(), place_of(people())); }
void BM_PeopleBareColdStart(benchmark::State& s) { bare_cold(s, people(), place_of(people())); }
void BM_BigColdStart(benchmark::State& s) { helper_cold(s, big(), big_place()); }
void BM_BigBareColdStart(benchmark::State& s) { bare_cold(s, big(), big_place()); }

// Verifying and opening the 90 MB file in this process: the digest first and
// the build after it, as ensure_model followed by a build does, against the
// build with the digest computed beside it (open_file_session).
void verified_opens(benchmark::State& state, bool overlapped) {
  const Place& place = big_place();
  if (place.path.empty()) return state.SkipWithError(place.reason.c_str());
  test::ScopedEnv models("LUMARET_MODELS", place.env.at("LUMARET_MODELS"));
  test::ScopedEnv manifest("LUMARET_MODEL_MANIFEST", place.env.at("LUMARET_MODEL_MANIFEST"));
  for (auto _ : state) {
    if (overlapped) {
      auto session = ai::open_file_session(ai::settings::depth());
      if (!session) return state.SkipWithError(session.error().message().c_str());
    } else {
      auto path = ai::ensure_model(ai::settings::depth());
      if (!path) return state.SkipWithError(path.error().message().c_str());
      auto session = ai::session_from_path(*path);
      if (!session) return state.SkipWithError(session.error().message().c_str());
    }
  }
}
void BM_BigVerifyThenOpen(benchmark::State& s) { verified_opens(s, false); }
void BM_BigVerifyWhileOpening(benchmark::State& s) { verified_opens(s, true); }
BENCHMARK(BM_BigVerifyThenOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_BigVerifyWhileOpening)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK(BM_DepthColdStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_DepthBareColdStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_LamaColdStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_LamaBareColdStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PeopleColdStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PeopleBareColdStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_BigColdStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_BigBareColdStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

BENCHMARK_MAIN();
