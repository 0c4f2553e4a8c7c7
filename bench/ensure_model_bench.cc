// ensure_model verifying a 200 MB model file already in place, against
// `openssl dgst -sha256` of the same file, side by side in one run. Both
// read the file from the page cache after the first pass.
//
//   build/bench/ensure_model_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "lumaret-ai/store/download.h"
#include "lumaret-ai/protocol/settings.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSize = 200'000'000;

int run(std::vector<std::string> args, const char* out_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A models directory holding a 200 MB file under the YuNet name, and a
// manifest giving its digest and an address that must never be used.
struct Setup {
  fs::path dir;
  fs::path file;

  Setup() {
    std::string pattern = (fs::temp_directory_path() / "lumaret-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    dir = pattern;
    file = dir / std::string(lumaret::ai::settings::yunet().name);
    {
      std::ofstream out(file, std::ios::binary);
      std::mt19937_64 random(42);
      std::vector<std::uint64_t> block(1 << 17);
      for (std::size_t written = 0; written < kSize;) {
        for (auto& word : block) word = random();
        const std::size_t n = std::min(kSize - written, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
      }
    }
    const fs::path digest_file = dir / "digest.txt";
    if (run({"openssl", "dgst", "-sha256", "-r", file.string()}, digest_file.c_str()) != 0)
      throw std::runtime_error("openssl dgst failed");
    std::string digest;
    std::ifstream(digest_file) >> digest;
    const fs::path manifest = dir / "manifest.json";
    std::ofstream(manifest) << R"({"files": {")" << lumaret::ai::settings::yunet().name
                            << R"(": {"url": "https://127.0.0.1:1/never", "sha256": ")" << digest << "\"}}}";
    setenv("LUMARET_MODELS", dir.c_str(), 1);
    setenv("LUMARET_MODEL_MANIFEST", manifest.c_str(), 1);
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void BM_EnsureModelVerifiesExisting(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto path = lumaret::ai::ensure_model(lumaret::ai::settings::yunet());
    if (!path || *path != s.file) state.SkipWithError("ensure_model did not verify the file");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_OpensslDgst(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    if (run({"openssl", "dgst", "-sha256", s.file.string()}, "/dev/null") != 0)
      state.SkipWithError("openssl dgst failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_EnsureModelVerifiesExisting)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
