// The command table: the rows of the files in commands/, joined once, and
// what main checks of a command line before it runs.
#pragma once

#include <span>
#include <string>

#include "lumaret-client/cli.h"

namespace lumaret::client {

// Every command, in the order of the help.
std::span<const Command> commands();

// The list of commands for "lumaret --help".
std::string overview_text();

// The output files a command line names must have a format the client
// writes, and none may be one of its input files (usage errors). Outputs
// are the positional words whose placeholder starts with "OUT" and the
// option values shown as "FILE.png"; inputs are the other positional words
// and the option values shown as "FILE".
Status check_outputs(const Command& command, const Args& args);

}  // namespace lumaret::client
