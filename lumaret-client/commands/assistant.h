// "tools" and "call": the editor's tools through the assistant bridge.
#pragma once

#include <vector>

#include "lumaret-client/cli.h"

namespace lumaret::client {

// Its rows of the command table, in the help's order.
std::vector<Command> assistant_commands();

}  // namespace lumaret::client
