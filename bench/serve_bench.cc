// Request-loop overhead over real pipes: round trips of a small request, and
// ingestion of 3 MiB payloads against `cat` moving the same bytes through a pipe.
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/support/pipe_driver.h"

namespace {

using lumaret::test::PipeDriver;
using lumaret::test::program_path;

constexpr std::size_t kPayload = 3 << 20;

void BM_RoundTrip(benchmark::State& state) {
  PipeDriver helper(program_path("lumaret-ai-helper"), {{"LUMARET_MODELS", "/nonexistent"}});
  for (auto _ : state) {
    helper.send("lama-best");
    benchmark::DoNotOptimize(helper.read_line());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTrip)->UseRealTime();

// 262144 points of 12 bytes: read in full, then refused at once because no
// picture was encoded, so the figure is the loop's own cost.
void BM_PayloadHelper(benchmark::State& state) {
  PipeDriver helper(program_path("lumaret-ai-helper"), {{"LUMARET_MODELS", "/nonexistent"}});
  const std::vector<std::uint8_t> payload(kPayload, 1);
  for (auto _ : state) {
    helper.send("sam-mask 262144");
    helper.write(payload);
    benchmark::DoNotOptimize(helper.read_line());
  }
  state.SetBytesProcessed(state.iterations() * kPayload);
}
BENCHMARK(BM_PayloadHelper)->UseRealTime();

// The reference: the same bytes through `cat` into /dev/null.
void BM_PayloadCat(benchmark::State& state) {
  PipeDriver cat("/bin/sh", {}, std::chrono::seconds(60), {"-c", "cat >/dev/null; echo done"});
  const std::vector<std::uint8_t> payload(kPayload, 1);
  for (auto _ : state) cat.write(payload);
  cat.close_input();
  benchmark::DoNotOptimize(cat.read_line());
  state.SetBytesProcessed(state.iterations() * kPayload);
}
BENCHMARK(BM_PayloadCat)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
