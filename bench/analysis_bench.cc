// Face detection with the real YuNet model: "faces" through the helper over
// pipes, Detector::detect in this process, and the bare session run on the
// same tensor (the runtime's plain session defaults), side by side. Cold
// starts: a helper spawned for one "faces" request against a fresh process
// that only creates the environment and session and runs once
// (faces_bare_cold); each reports its peak resident memory as "peak_KiB".
// Then the pre- and post-processing alone: the input tensor, decoding and
// suppression of many candidates, and the depth stretch of a full map.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "bench/warm_up.h"
#include "lumaret-ai/analysis/depth.h"
#include "lumaret-ai/analysis/parts.h"
#include "lumaret-ai/runtime/session.h"
#include "lumaret-ai/analysis/yunet.h"
#include "tests/ai/analysis_support.h"

namespace {

using namespace lumaret::ai;
using lumaret::test::fixture;

const std::filesystem::path kModel = LUMARET_SOURCE_DIR "/tests/data/faces/face_detection_yunet_2023mar.onnx";

std::vector<std::uint8_t> astronaut() { return lumaret::test::read_bytes_of(fixture("skimage_astronaut_640.rgb")); }

// One "faces" request through a helper, reply read into reused memory.
class HelperFaces {
 public:
  HelperFaces() {
    models_.add("face_detection_yunet_2023mar.onnx", "face_detection_yunet_2023mar.onnx");
    (*this)();  // opens the model
  }
  void operator()() {
    helper_.send("faces");
    helper_.write(picture_);
    auto line = helper_.read_line();
    if (line != "ok 1") throw std::runtime_error("unexpected reply " + line.value_or("(none)"));
    benchmark::DoNotOptimize(helper_.read_into(faces_));
  }

 private:
  lumaret::test::SeededModels models_;
  lumaret::test::PipeDriver helper_ = models_.helper();
  std::vector<std::uint8_t> picture_ = astronaut();
  std::vector<std::uint8_t> faces_ = std::vector<std::uint8_t>(yunet::kFaceFloats * 4);
};

// The reference: only the session run (the runtime's plain session
// defaults), on a tensor built once.
class BareFaces {
 public:
  BareFaces() {
    yunet::fill_input(astronaut(), tensor_);
    for (int s : {8, 16, 32})
      for (const char* kind : {"cls", "obj", "bbox", "kps"}) outputs_.push_back(fmt::format("{}_{}", kind, s));
  }
  void operator()() {
    constexpr std::int64_t shape[] = {1, 3, 640, 640};
    auto value = float_tensor(tensor_, shape);
    benchmark::DoNotOptimize(run(session_, inputs_, std::span(&*value, 1), outputs_));
  }

 private:
  Ort::Session session_{ort_env(), kModel.c_str(), Ort::SessionOptions{}};
  std::vector<float> tensor_ = std::vector<float>(3 * 640 * 640);
  std::vector<std::string> inputs_{"input"};
  std::vector<std::string> outputs_;
};

void BM_FacesHelper(benchmark::State& state) {
  HelperFaces once;
  lumaret::bench::warm_up(once);
  for (auto _ : state) once();
}
BENCHMARK(BM_FacesHelper)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FacesDetect(benchmark::State& state) {
  auto detector = yunet::Detector::open_at(kModel);
  const auto picture = astronaut();
  auto once = [&] { benchmark::DoNotOptimize(detector->detect(picture)); };
  lumaret::bench::warm_up(once);
  for (auto _ : state) once();
}
BENCHMARK(BM_FacesDetect)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FacesBareSession(benchmark::State& state) {
  BareFaces once;
  lumaret::bench::warm_up(once);
  for (auto _ : state) once();
}
BENCHMARK(BM_FacesBareSession)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pair above taking turns in one loop: on a shared machine, load that
// comes and goes hits both sides alike.
void BM_FacesAlternating(benchmark::State& state) {
  HelperFaces helper;
  BareFaces bare;
  lumaret::bench::alternate(state, helper, bare);
}
BENCHMARK(BM_FacesAlternating)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// "VmHWM" of a process, in KiB.
long peak_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Each iteration times spawn to reply read; the process's end is not timed.
using Clock = std::chrono::steady_clock;
void record(benchmark::State& state, Clock::time_point start, long peak) {
  state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  state.counters["peak_KiB"] = static_cast<double>(peak);
}

void BM_FacesColdStart(benchmark::State& state) {
  lumaret::test::SeededModels models;
  models.add("face_detection_yunet_2023mar.onnx", "face_detection_yunet_2023mar.onnx");
  const auto picture = astronaut();
  for (auto _ : state) {
    const auto start = Clock::now();
    auto helper = models.helper();
    helper.send("faces");
    helper.write(picture);
    if (helper.read_line() != "ok 1") return state.SkipWithError("faces failed");
    benchmark::DoNotOptimize(helper.read_bytes(yunet::kFaceFloats * 4));
    record(state, start, peak_kib(helper.pid()));
  }
}
BENCHMARK(BM_FacesColdStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_FacesBareColdStart(benchmark::State& state) {
  const auto picture = astronaut();
  for (auto _ : state) {
    const auto start = Clock::now();
    lumaret::test::PipeDriver bare(LUMARET_FACES_BARE_COLD, {}, std::chrono::seconds(60), {kModel.string()});
    bare.write(picture);
    const auto line = bare.read_line();
    if (!line || !line->starts_with("ok ")) return state.SkipWithError("bare run failed");
    record(state, start, std::stol(line->substr(3)));
  }
}
BENCHMARK(BM_FacesBareColdStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_FacesInputTensor(benchmark::State& state) {
  const auto picture = astronaut();
  std::vector<float> tensor(3 * 640 * 640);
  for (auto _ : state) {
    yunet::fill_input(picture, tensor);
    benchmark::DoNotOptimize(tensor.data());
  }
}
BENCHMARK(BM_FacesInputTensor)->Unit(benchmark::kMicrosecond);

// A crowd: 120 faces, each seen by the nine stride-8 anchors around it and
// four stride-16 ones (1560 candidates), the rest of the 8400 anchors below
// the threshold.
void BM_FacesDecodeAndSuppress(benchmark::State& state) {
  struct Stride {
    int s;
    std::vector<float> cls, obj, bbox, kps;
  };
  std::vector<Stride> strides;
  for (int s : {8, 16, 32}) {
    const std::size_t n = (640 / s) * (640 / s);
    // Boxes about 36 pixels wide at strides 8 and 16, so a face's candidates overlap.
    const float size = s == 8 ? 1.5f : s == 16 ? 0.8f : 0.1f;
    std::vector<float> bbox(4 * n, 0.3f);
    for (std::size_t i = 0; i < n; ++i) bbox[4 * i + 2] = bbox[4 * i + 3] = size;
    strides.push_back({s, std::vector<float>(n, 0.1f), std::vector<float>(n, 0.9f), bbox, std::vector<float>(10 * n, 0.5f)});
  }
  std::mt19937 random(7);
  for (int face = 0; face < 120; ++face) {
    const int row = 2 + face / 12 * 7, col = 2 + face % 12 * 6;
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc) strides[0].cls[(row + dr) * 80 + col + dc] = 0.8f + 0.2f * (random() % 100) / 100;
    for (int d = 0; d < 4; ++d) strides[1].cls[(row / 2 + d / 2) * 40 + col / 2 + d % 2] = 0.85f;
  }
  std::size_t kept = 0;
  for (auto _ : state) {
    std::vector<yunet::Face> candidates;
    for (const auto& st : strides) benchmark::DoNotOptimize(yunet::decode(st.s, {st.cls, st.obj, st.bbox, st.kps}, candidates));
    state.counters["candidates"] = static_cast<double>(candidates.size());
    kept = yunet::suppress(std::move(candidates)).size();
  }
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_FacesDecodeAndSuppress)->Unit(benchmark::kMicrosecond);

void BM_DepthSpread(benchmark::State& state) {
  std::vector<float> values(depth::kMapSize);
  std::mt19937 random(11);
  std::normal_distribution<float> noise(3.0f, 2.0f);
  for (auto& v : values) v = noise(random);
  for (auto _ : state) benchmark::DoNotOptimize(depth::spread(values));
}
BENCHMARK(BM_DepthSpread)->Unit(benchmark::kMicrosecond);

// Six class scores per pixel, mostly near 0 or 1 as a parser's are.
void BM_PartsQuantise(benchmark::State& state) {
  std::vector<float> scores(parts::kMapSize);
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  for (std::size_t i = 0; i < scores.size(); ++i) scores[i] = (i % 6 == 0 ? 1.0f : 0.0f) + noise(random);
  for (auto _ : state) benchmark::DoNotOptimize(parts::quantise(scores));
}
BENCHMARK(BM_PartsQuantise)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
