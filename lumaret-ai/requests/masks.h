// The segmentation requests: "sam-ready", "sam-prepare", "sam-open",
// "sam-encode" and "sam-mask".
#pragma once

#include <span>

#include "lumaret-ai/request.h"

namespace lumaret::ai {

// Their rows of the command table, in the table's order.
std::span<const Command> masks_commands();

}  // namespace lumaret::ai
