#include <vector>

#include <sched.h>

#include "lumaret-client/platform/cpu_share.h"

namespace lumaret::client::platform {
namespace {

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

}  // namespace

unsigned cpu_count() {
  const auto cpus = allowed_cpus();
  return cpus.empty() ? 1 : static_cast<unsigned>(cpus.size());
}

void use_cpu_share(unsigned index, unsigned count) {
  const auto cpus = allowed_cpus();
  if (count <= 1 || cpus.empty()) return;
  const std::size_t n = cpus.size();
  cpu_set_t share;
  CPU_ZERO(&share);
  if (count >= n) {
    CPU_SET(cpus[index % n], &share);
  } else {
    for (std::size_t i = index * n / count; i < (index + 1) * n / count; ++i) CPU_SET(cpus[i], &share);
  }
  // Pid 0 is the calling thread; a failure only costs speed.
  (void)::sched_setaffinity(0, sizeof share, &share);
}

}  // namespace lumaret::client::platform
