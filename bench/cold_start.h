// Cold starts of a helper against a bare process: the highest private memory
// (smaps_rollup Private_Clean + Private_Dirty) of the other process while it
// is sampled, every millisecond, and the bare side run by bare_run.
//
// A cold start is timed with nothing watching it, and sampled in a second,
// untimed one: each read of smaps_rollup walks the process's page tables
// under its memory-map lock, which stalls the process's own mapping and
// unmapping, so a sampled start is slower than a user's, the more so the
// more the process maps.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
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

// What one cold start is told: the process is spawned, and it answered.
class ColdStart {
 public:
  explicit ColdStart(bool sampled) : sampled_(sampled) {}
  void spawned(int pid) {
    if (sampled_) peak_.emplace(pid);
  }
  void answered() {
    answered_at_ = Clock::now();
    if (peak_) private_kib_ = peak_->stop();
  }
  double seconds() const { return std::chrono::duration<double>(answered_at_ - start_).count(); }
  long private_kib() const { return private_kib_; }

 private:
  bool sampled_;
  Clock::time_point start_ = Clock::now(), answered_at_ = start_;
  std::optional<PrivatePeak> peak_;
  long private_kib_ = 0;
};

// Each iteration: `run(start)` timed, then again sampled for its private
// peak. `run` spawns the process, tells `start`, asks, tells `start` of the
// answer, and returns whether it came.
template <class Run>
void cold_starts(benchmark::State& state, Run run) {
  for (auto _ : state) {
    ColdStart timed(false);
    if (!run(timed)) return state.SkipWithError("the cold start failed");
    ColdStart sampled(true);
    if (!run(sampled)) return state.SkipWithError("the sampled cold start failed");
    state.SetIterationTime(timed.seconds());
    state.counters["private_KiB"] = static_cast<double>(sampled.private_kib());
  }
}

// The bare side: spawn bare_run with `args`, up to its "ok".
inline void bare_run_cold(benchmark::State& state, const std::vector<std::string>& args) {
  cold_starts(state, [&](ColdStart& start) {
    test::PipeDriver bare(test::program_path("bare_run"), {}, std::chrono::minutes(5), args);
    start.spawned(bare.pid());
    const auto line = bare.read_line();
    start.answered();
    return line && line->starts_with("ok ");
  });
}

}  // namespace lumaret::bench
