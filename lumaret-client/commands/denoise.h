// "denoise": a RAW file denoised tile by tile.
#pragma once

#include <vector>

#include "lumaret-client/cli.h"

namespace lumaret::client {

// Its rows of the command table, in the help's order.
std::vector<Command> denoise_commands();

}  // namespace lumaret::client
