// "parts": portrait parts, one overlay per class.
#pragma once

#include <vector>

#include "lumaret-client/cli.h"

namespace lumaret::client {

// Its rows of the command table, in the help's order.
std::vector<Command> parts_commands();

}  // namespace lumaret::client
