// "models", "install" and "uninstall": the AI helper's extension catalogue,
// and what other commands ask of it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lumaret-client/cli.h"
#include "lumaret-client/helpers/helper.h"

namespace lumaret::client {

// Its rows of the command table, in the help's order.
std::vector<Command> catalogue_commands();

// Fails before any work when an extension of `names` is not installed (its
// files are not there), saying once which and how to install them: "the
// people extension is not installed; `lumaret install people` installs it
// (39 MiB)". A copy in place that fails its digest passes: its next use
// downloads it again.
Status require_installed(Helper& helper, std::initializer_list<std::string_view> names);

// For a failed download of a model file: why the copy in place was not
// used (its digest, found and expected), as an indented line; else empty.
std::string copy_note(const Error& error);

}  // namespace lumaret::client
