// Cold starts of a helper against a bare process: the highest private memory
// (smaps_rollup Private_Clean + Private_Dirty) of the other process while it
// is sampled, every millisecond, and the bare side run by bare_run.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/support/pipe_driver.h"

namespace lumaret::bench {

class PrivatePeak {
 public:
  explicit PrivatePeak(int pid)
      : pid_(pid), thread_([this] {
          while (!stop_) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  PrivatePeak(const PrivatePeak&) = delete;
  PrivatePeak& operator=(const PrivatePeak&) = delete;
  ~PrivatePeak() {
    if (thread_.joinable()) stop();
  }

  // One last sample, then the peak in KiB.
  long stop() {
    stop_ = true;
    thread_.join();
    sample();
    return peak_;
  }

 private:
  void sample() {
    std::ifstream rollup("/proc/" + std::to_string(pid_) + "/smaps_rollup");
    long total = 0;
    for (std::string line; std::getline(rollup, line);)
      if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
        total += std::stol(line.substr(line.find(':') + 1));
    peak_ = std::max(peak_, total);
  }
  int pid_;
  std::atomic<bool> stop_{false};
  long peak_ = 0;
  std::thread thread_;
};

using Clock = std::chrono::steady_clock;

// One cold start's time, from `start` to now, and its private peak.
inline void record(benchmark::State& state, Clock::time_point start, long private_kib) {
  state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  state.counters["private_KiB"] = static_cast<double>(private_kib);
}

// The bare side: spawn bare_run with `args`, up to its "ok".
inline void bare_run_cold(benchmark::State& state, const std::vector<std::string>& args) {
  for (auto _ : state) {
    const auto start = Clock::now();
    test::PipeDriver bare(test::program_path("bare_run"), {}, std::chrono::minutes(5), args);
    PrivatePeak peak(bare.pid());
    const auto line = bare.read_line();
    if (!line || !line->starts_with("ok ")) return state.SkipWithError("the bare run failed");
    record(state, start, peak.stop());
  }
}

}  // namespace lumaret::bench
