// For systems without processor affinity: every worker shares all processors.
#include <algorithm>
#include <thread>

#include "lumaret-client/platform/cpu_share.h"

namespace lumaret::client::platform {

unsigned cpu_count() { return std::max(1u, std::thread::hardware_concurrency()); }

void use_cpu_share(unsigned, unsigned) {}

}  // namespace lumaret::client::platform
