// The highest private memory (smaps_rollup Private_Clean + Private_Dirty) of
// another process while it is sampled, every millisecond, for cold starts.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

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

}  // namespace lumaret::bench
