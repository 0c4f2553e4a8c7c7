// The face requests: "faces" (detection) and "embed" (identity vectors).
#pragma once

#include <span>

#include "lumaret-ai/request.h"

namespace lumaret::ai {

// Their rows of the command table, in the table's order.
std::span<const Command> faces_commands();

}  // namespace lumaret::ai
