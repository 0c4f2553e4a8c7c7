// How a batch spreads its helpers over the processors. A helper's runtime
// sizes its thread pool by the processors it may use; several helpers that
// each take every processor spin against each other. Giving each worker its
// own share keeps one pool per share.
// A backend provides both functions; one without processor affinity (macOS)
// answers the processor count and leaves `use_cpu_share` without effect.
#pragma once

namespace lumaret::client::platform {

// The processors this process may run on (at least 1).
unsigned cpu_count();

// Limits the calling thread, and every process it starts from then on, to
// the `index`-th of `count` equal parts of those processors (one processor,
// in turn, when there are fewer than `count`). With `count` 1 nothing changes.
void use_cpu_share(unsigned index, unsigned count);

}  // namespace lumaret::client::platform
