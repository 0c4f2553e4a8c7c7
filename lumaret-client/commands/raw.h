// "raw" and "kelvin": a camera RAW file decoded, and its as-shot white balance.
#pragma once

#include <vector>

#include "lumaret-client/cli.h"

namespace lumaret::client {

// Its rows of the command table, in the help's order.
std::vector<Command> raw_commands();

}  // namespace lumaret::client
