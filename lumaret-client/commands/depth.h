// "depth": a relative depth map.
#pragma once

#include <vector>

#include "lumaret-client/cli.h"

namespace lumaret::client {

// Its rows of the command table, in the help's order.
std::vector<Command> depth_commands();

}  // namespace lumaret::client
