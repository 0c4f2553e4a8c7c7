// "rawdenoise" through the helper (one tile in and out over pipes) against
// the bare session (the runtime's plain session defaults) run on the same tile, side by side in one run, for two
// generated graphs: the test fixture (y = 0.5 x + 0.25, nearly free, so the
// figure is the helper's own cost) and a stand-in of real work (three 3 × 3
// convolutions, 3 → 32 → 32 → 3 channels). Before the timings it prints the
// peak memory a tile costs: the helper's growth from its idle state over a
// first tile, against a bare process opening the same package, building
// the session and running the tile.
//
//   build/bench/rawdenoise_bench
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "bench/warm_up.h"
#include "lumaret-ai/packages/dtmodel.h"
#include "lumaret-core/sha256.h"
#include "lumaret-ai/packages/rawdenoise.h"
#include "lumaret-ai/runtime/session.h"
#include "tests/support/pipe_driver.h"

namespace {

namespace fs = std::filesystem;
using namespace lumaret::ai;

constexpr std::size_t kTileBytes = rawdenoise::kTileValues * 4;

// A models directory holding "rawdenoise-nind.dtmodel" with the chosen
// graph as model_linear, and a manifest with its digest and an unused address.
struct Models {
  fs::path dir;
  fs::path manifest;
  explicit Models(const std::string& graph) {
    std::string pattern = (fs::temp_directory_path() / "lumaret-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    dir = pattern;
    fs::create_directories(dir / "pkg/rawdenoise-nind");
    fs::copy_file(LUMARET_FIXTURES_DIR "/packages/" + graph, dir / "pkg/rawdenoise-nind/model_linear.onnx");
    std::ofstream(dir / "pkg/rawdenoise-nind/config.json")
        << R"({"id":"rawdenoise-nind","name":"n","task":"rawdenoise","arch":"a","backend":"onnx","version":"1"})";
    const std::string zip = "cd " + (dir / "pkg").string() + " && zip -q -r ../rawdenoise-nind.dtmodel rawdenoise-nind";
    if (std::system(zip.c_str()) != 0) throw std::runtime_error("zip failed");
    manifest = dir / "manifest.json";
    std::ofstream(manifest) << R"({"packages": {"rawdenoise-nind": {"url": "https://127.0.0.1:1/never", "sha256": ")"
                            << lumaret::sha256_file(dir / "rawdenoise-nind.dtmodel").value() << "\"}}}";
  }
  ~Models() { fs::remove_all(dir); }
  lumaret::test::PipeDriver helper() const {
    return lumaret::test::PipeDriver(lumaret::test::program_path("lumaret-ai-helper"),
                                     {{"LUMARET_MODELS", dir.string()}, {"LUMARET_MODEL_MANIFEST", manifest.string()},
                                      {"LUMARET_RAWDENOISE_CPU", "1"}});
  }
};

std::vector<float> tile() {
  std::vector<float> values(rawdenoise::kTileValues);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 977) / 977.0f;
  return values;
}

// "VmRSS" or "VmHWM" of a process, in KiB.
long status_kib(int pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

void round_trip(benchmark::State& state, const std::string& graph) {
  Models models(graph);
  auto helper = models.helper();
  const auto values = tile();
  std::vector<std::uint8_t> denoised(kTileBytes);
  auto once = [&] {
    helper.send("rawdenoise");
    helper.write_floats(values);
    if (helper.read_line() != "ok") return false;
    benchmark::DoNotOptimize(helper.read_into(denoised));
    return true;
  };
  lumaret::bench::warm_up(once);
  for (auto _ : state)
    if (!once()) return state.SkipWithError("rawdenoise failed");
}

void bare(benchmark::State& state, const std::string& graph) {
  Models models(graph);
  auto package = DtModel::open(models.dir / "rawdenoise-nind.dtmodel").value();
  const auto bytes = package.graph("model_linear").value();
  Ort::Session session(ort_env(), bytes.data(), bytes.size(), Ort::SessionOptions{});
  auto values = tile();
  const std::int64_t shape[] = {1, 3, 512, 512};
  std::vector<Ort::Value> inputs;
  inputs.push_back(float_tensor(values, shape).value());
  const auto in = input_names(session);
  const auto out = output_names(session);
  auto once = [&] {
    auto result = run(session, std::span(in).first(1), inputs, std::span(out).first(1));
    if (result) benchmark::DoNotOptimize(result->data());
    return result.has_value();
  };
  lumaret::bench::warm_up(once);
  for (auto _ : state)
    if (!once()) return state.SkipWithError("run failed");
}

BENCHMARK_CAPTURE(round_trip, fixture, "denoise-flat.onnx")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(bare, fixture, "denoise-flat.onnx")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(round_trip, convolutions, "denoise-convs.onnx")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK_CAPTURE(bare, convolutions, "denoise-convs.onnx")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Growth of the peak over the idle state when one tile is denoised the
// first time (package read, session built, tile run), in KiB.
long helper_growth(const Models& models) {
  auto helper = models.helper();
  helper.send("rawdenoise-ready");
  helper.read_line();
  const long idle = status_kib(helper.pid(), "VmRSS");
  helper.send("rawdenoise");
  helper.write_floats(tile());
  helper.read_line();
  helper.read_bytes(kTileBytes);
  return status_kib(helper.pid(), "VmHWM") - idle;
}

long bare_growth(const Models& models) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    const long idle = status_kib(::getpid(), "VmRSS");
    {
      auto values = tile();
      auto package = DtModel::open(models.dir / "rawdenoise-nind.dtmodel").value();
      const auto bytes = package.graph("model_linear").value();
      Ort::Session session(ort_env(), bytes.data(), bytes.size(), Ort::SessionOptions{});
      const std::int64_t shape[] = {1, 3, 512, 512};
      std::vector<Ort::Value> inputs;
      inputs.push_back(float_tensor(values, shape).value());
      const auto in = input_names(session);
      const auto out = output_names(session);
      auto result = run(session, std::span(in).first(1), inputs, std::span(out).first(1));
      benchmark::DoNotOptimize(result);
    }
    const long growth = status_kib(::getpid(), "VmHWM") - idle;
    (void)!::write(pipe_fds[1], &growth, sizeof growth);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  long growth = -1;
  (void)!::read(pipe_fds[0], &growth, sizeof growth);
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  return growth;
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* graph : {"denoise-flat.onnx", "denoise-convs.onnx"}) {
    Models models(graph);
    const long bare = bare_growth(models);
    const long helper = helper_growth(models);
    std::printf("peak growth over one tile, %s: helper %ld KiB, bare session %ld KiB, difference %.2f tiles\n",
                graph, helper, bare, static_cast<double>(helper - bare) / (kTileBytes / 1024.0));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
