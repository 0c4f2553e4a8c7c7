// Errors that are the command line's fault rather than the job's, and the
// one line an error is told in.
#pragma once

#include <string>

#include "lumaret-core/result.h"

namespace lumaret::client {

// The whole chain on one line, outermost first: "reading a.png: No such file or directory".
std::string one_line(const Error& error);

// A wrong command line (a bad option value, a missing option) found while a
// command runs, rather than a job that failed: main exits 2 for it and
// points at the command's --help.
Error usage_error(std::string message);
bool is_usage_error(const Error& error);

}  // namespace lumaret::client
