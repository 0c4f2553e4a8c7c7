// Fair comparisons of a helper against a bare session. Sessions answer
// their first few runs slowly (memory planning, arena growth, pages touched
// for the first time), so both sides run this many times before the timed
// loop and the figures are steady state.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

namespace lumaret::bench {

constexpr int kWarmUpRuns = 3;

template <class Run>
void warm_up(Run&& run) {
  for (int i = 0; i < kWarmUpRuns; ++i) run();
}

// Runs `a` and `b` in turns, each warmed up first, and reports their median
// times and the ratio a ÷ b as counters.
template <class A, class B>
void alternate(benchmark::State& state, A& a, B& b) {
  using Clock = std::chrono::steady_clock;
  warm_up(a);
  warm_up(b);
  std::vector<double> ta, tb;
  for (auto _ : state) {
    const auto start = Clock::now();
    a();
    const auto middle = Clock::now();
    b();
    ta.push_back(std::chrono::duration<double, std::milli>(middle - start).count());
    tb.push_back(std::chrono::duration<double, std::milli>(Clock::now() - middle).count());
  }
  auto median = [](std::vector<double>& times) {
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
  };
  const double ma = median(ta), mb = median(tb);
  state.counters["a_ms"] = ma;
  state.counters["b_ms"] = mb;
  state.counters["ratio"] = ma / mb;
}

}  // namespace lumaret::bench
