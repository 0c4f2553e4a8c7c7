// Preprocessing for the segmentation encoder (Lanczos-3 resize of a
// 6000 × 4000 RGB picture to the 1024 × 1024 normalised planar tensor)
// against Pillow's Image.resize((1024, 1024), LANCZOS) of the same picture,
// side by side in one run, both single-threaded. Pillow does less (8-bit
// output, no normalisation). Its time is measured inside bench/pillow_resize.py,
// without the interpreter's start.
//
//   build/bench/lanczos_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "lumaret-ai/analysis/sam.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 6000, kHeight = 4000;

// A picture with smooth structure and noise, like a photo, and its file for Pillow.
struct Picture {
  std::vector<std::uint8_t> rgb;
  fs::path file;
  Picture() : rgb(std::size_t{kWidth} * kHeight * 3) {
    std::mt19937 random(7);
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c) {
          const int v = static_cast<int>((x * (c + 1) / 31 + y * (3 - c) / 23) % 200) + static_cast<int>(random() % 56);
          rgb[(std::size_t{y} * kWidth + x) * 3 + c] = static_cast<std::uint8_t>(v);
        }
    file = fs::temp_directory_path() / "lumaret-lanczos-bench.rgb";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(rgb.data()), rgb.size());
  }
  ~Picture() { fs::remove(file); }
};

Picture& picture() {
  static Picture p;
  return p;
}

void BM_SamPreprocess6000x4000(benchmark::State& state) {
  auto& p = picture();
  for (auto _ : state) {
    auto tensor = lumaret::ai::sam::preprocess(p.rgb, kWidth, kHeight);
    if (!tensor) state.SkipWithError(tensor.error().message().c_str());
    benchmark::DoNotOptimize(tensor->data());
  }
}
BENCHMARK(BM_SamPreprocess6000x4000)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_PillowLanczos6000x4000(benchmark::State& state) {
  auto& p = picture();
  const std::string command = LUMARET_PYTHON " " LUMARET_SOURCE_DIR "/bench/pillow_resize.py " + p.file.string() +
                              " 6000 4000";
  for (auto _ : state) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = -1;
    if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
    if (pipe) ::pclose(pipe);
    if (seconds < 0) {
      state.SkipWithError("pillow_resize.py failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_PillowLanczos6000x4000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
