// "expand": new surroundings, or a masked part filled.
#pragma once

#include <vector>

#include "lumaret-client/cli.h"

namespace lumaret::client {

// Its rows of the command table, in the help's order.
std::vector<Command> expand_commands();

}  // namespace lumaret::client
