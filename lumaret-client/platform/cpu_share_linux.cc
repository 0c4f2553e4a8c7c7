/*
 * Pins the calling thread to one slice of the processors it is allowed, picking from the list of
 * their ids because these need not be consecutive.
 */
#include <vector>

#include <sched.h>

#include "lumaret-client/platform/cpu_share.h"
#include "lumaret-core/platform/system_linux.h"

namespace lumaret::client::platform {

using core::platform::allowed_cpus;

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
    // Multiplying before dividing spreads the remainder without gaps or overlap: 10 processors in
    // 4 parts give 2, 3, 2 and 3.
    for (std::size_t i = index * n / count; i < (index + 1) * n / count; ++i) CPU_SET(cpus[i], &share);
  }
  // Pid 0 is the calling thread; a failure only costs speed.
  (void)::sched_setaffinity(0, sizeof share, &share);
}

}  // namespace lumaret::client::platform
