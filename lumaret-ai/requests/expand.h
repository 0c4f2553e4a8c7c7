// The "expand" request: generative fill of a 1024×1024 canvas.
#pragma once

#include <span>

#include "lumaret-ai/request.h"

namespace lumaret::ai {

// Their rows of the command table, in the table's order.
std::span<const Command> expand_commands();

}  // namespace lumaret::ai
