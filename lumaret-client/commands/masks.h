// "masks": an object selected by clicks.
#pragma once

#include <vector>

#include "lumaret-client/cli.h"

namespace lumaret::client {

// Its rows of the command table, in the help's order.
std::vector<Command> masks_commands();

}  // namespace lumaret::client
