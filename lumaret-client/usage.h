// Errors that are the command line's fault rather than the job's. They are
// told in one line like any other (Error::one_line, which leaves their mark
// out).
#pragma once

#include <string>

#include "lumaret-core/result.h"

namespace lumaret::client {

// A wrong command line (a bad option value, a missing option) found while a
// command runs, rather than a job that failed: main exits 2 for it and
// points at the command's --help.
Error usage_error(std::string message);
bool is_usage_error(const Error& error);

}  // namespace lumaret::client
