// How a long generative run reports its steps and learns to stop: the
// callback the request loop lends to the diffusion remover and generative
// expand for one call (../progress.h makes it).
#pragma once

#include <cstddef>
#include <functional>

namespace lumaret::ai {

// Called with (steps done, total steps); returns false to stop the run.
using ProgressFn = std::function<bool(std::size_t done, std::size_t total)>;

}  // namespace lumaret::ai
