// "remove": an object removed and its place filled.
#pragma once

#include <vector>

#include "lumaret-client/cli.h"

namespace lumaret::client {

// Its rows of the command table, in the help's order.
std::vector<Command> remove_commands();

}  // namespace lumaret::client
