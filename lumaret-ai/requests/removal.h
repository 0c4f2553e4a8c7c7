// The object-removal requests: "lama-ready", "lama-best", "lama-prepare",
// "lama-warm" and "lama".
#pragma once

#include <span>

#include "lumaret-ai/request.h"

namespace lumaret::ai {

// Their rows of the command table, in the table's order.
std::span<const Command> removal_commands();

}  // namespace lumaret::ai
