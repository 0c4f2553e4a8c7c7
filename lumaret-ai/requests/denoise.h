// The RAW denoising requests: "rawdenoise-ready", "rawdenoise-prepare" and
// "rawdenoise".
#pragma once

#include <span>

#include "lumaret-ai/request.h"

namespace lumaret::ai {

// Their rows of the command table, in the table's order.
std::span<const Command> denoise_commands();

}  // namespace lumaret::ai
