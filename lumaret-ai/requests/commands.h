// The AI helper's command table: one row per request word, binding its
// argument form, payload, limits and handler. The feature files' lists,
// joined once; the helper's main hands the table to the loop.
#pragma once

#include <span>

#include "lumaret-ai/request.h"

namespace lumaret::ai {

// Every command the loop serves, each word once.
std::span<const Command> commands();

}  // namespace lumaret::ai
