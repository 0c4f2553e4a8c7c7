// The extension catalogue's requests: "models", "model-prepare",
// "model-progress" and "model-remove".
#pragma once

#include <span>

#include "lumaret-ai/request.h"

namespace lumaret::ai {

// Their rows of the command table, in the table's order.
std::span<const Command> catalogue_commands();

}  // namespace lumaret::ai
