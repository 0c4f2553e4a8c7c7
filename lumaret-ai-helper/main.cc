// lumaret-ai-helper: serves the editor's requests on standard input and output.
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "lumaret-ai/serve.h"

int main() {
  // A closed reply pipe must be a write error we report, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  // Pictures arrive in megabytes: a larger pipe means fewer wake-ups per
  // payload. Not a pipe, or not allowed: the default stays.
  // Replies of megabytes (denoised tiles, masks) gain the same way.
  (void)::fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
  (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  lumaret::ai::Reader in(STDIN_FILENO);
  lumaret::ai::Writer out(STDOUT_FILENO);
  auto served = lumaret::ai::serve(in, out);
  if (!served) {
    std::fprintf(stderr, "Error: %s\n", served.error().describe().c_str());
    return 1;
  }
  if (auto flushed = out.flush(); !flushed) {
    std::fprintf(stderr, "Error: %s\n", flushed.error().describe().c_str());
    return 1;
  }
  return 0;
}
