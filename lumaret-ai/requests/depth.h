// The depth requests: "depth-ready" and "depth".
#pragma once

#include <span>

#include "lumaret-ai/request.h"

namespace lumaret::ai {

// Their rows of the command table, in the table's order.
std::span<const Command> depth_commands();

}  // namespace lumaret::ai
