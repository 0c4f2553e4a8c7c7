// Waiting for something another thread or process does, by polling rather
// than by a fixed sleep that may be too short on a busy machine.
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace lumaret::test {

// Polls `condition` every 10 ms until it holds (true) or 30 s have passed (false).
template <class F>
bool eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// How many flock(2) requests of process `pid` wait for a lock, as /proc/locks
// shows them (every thread of a process counts under its process id).
inline int flock_waiters(int pid) {
  std::ifstream locks("/proc/locks");
  int waiting = 0;
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::string number, arrow, kind, mode, access, holder;
    words >> number >> arrow >> kind >> mode >> access >> holder;
    if (arrow == "->" && kind == "FLOCK" && holder == std::to_string(pid)) ++waiting;
  }
  return waiting;
}

}  // namespace lumaret::test
