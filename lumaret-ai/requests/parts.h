// The portrait parts requests: "parts-ready", "parts-prepare" and "parts".
#pragma once

#include <span>

#include "lumaret-ai/request.h"

namespace lumaret::ai {

// Their rows of the command table, in the table's order.
std::span<const Command> parts_commands();

}  // namespace lumaret::ai
