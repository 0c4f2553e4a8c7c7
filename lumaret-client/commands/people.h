// "people": the faces of photos grouped by person.
#pragma once

#include <vector>

#include "lumaret-client/cli.h"

namespace lumaret::client {

// Its rows of the command table, in the help's order.
std::vector<Command> people_commands();

}  // namespace lumaret::client
