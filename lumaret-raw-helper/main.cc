// lumaret-raw-helper: decodes camera RAW files for the editor, one request
// line at a time on standard input, replies and float blocks on standard output.
#include <csignal>
#include <cstdio>

#include <unistd.h>

#include "lumaret-raw-helper/serve.h"

int main() {
  // A closed reply pipe must be a write error we report, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  lumaret::raw::LineReader in(STDIN_FILENO);
  lumaret::raw::Output out(STDOUT_FILENO);
  auto served = lumaret::raw::serve(in, out, lumaret::raw::system_decoder());
  if (!served) {
    std::fprintf(stderr, "Error: %s\n", served.error().describe().c_str());
    return 1;
  }
  return 0;
}
