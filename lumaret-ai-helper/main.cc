// lumaret-ai-helper: serves the editor's requests on standard input and output.
#include <csignal>
#include <cstdio>

#include <unistd.h>

#include "lumaret-ai/requests/commands.h"
#include "lumaret-ai/serve.h"
#include "lumaret-core/command_line.h"
#include "lumaret-core/platform/system.h"

namespace {

constexpr lumaret::ProgramInfo kInfo{
    "lumaret-ai-helper",
    "Runs the editor's AI models: faces, identities, masks, depth, portrait parts, object\n"
    "removal, generative expand, RAW denoising, and the extension catalogue.",
    "Each request is one line (\"faces\", \"models\", \"model-prepare depth\", ...), for some commands\n"
    "followed by raw payload bytes; each gets one reply line (ok ... or err MESSAGE), for some\n"
    "followed by payload bytes.\n"
    "Environment: LUMARET_MODELS (the models directory), LUMARET_MODEL_MANIFEST (addresses and\n"
    "digests for mirrors), LUMARET_LOG=error|warn|info|debug (a log on standard error).\n"
    "More: docs/ai-helper.md and docs/models.md.\n",
    "request lines (try: models)"};

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = lumaret::answer_command_line(argc, argv, kInfo)) return *done;
  // A closed reply pipe must be a write error we report, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  // Pictures arrive in megabytes: a larger pipe means fewer wake-ups per
  // payload. Not a pipe, or not allowed: the default stays.
  // Replies of megabytes (denoised tiles, masks) gain the same way.
  (void)lumaret::core::platform::set_pipe_size(STDIN_FILENO, 1 << 20);
  (void)lumaret::core::platform::set_pipe_size(STDOUT_FILENO, 1 << 20);
  lumaret::ai::Reader in(STDIN_FILENO);
  lumaret::ai::Writer out(STDOUT_FILENO);
  // A reader that went away is a broken protocol like any other: the editor
  // (or whoever runs the helper) learns why from standard error.
  auto served = lumaret::ai::serve(in, out, lumaret::ai::commands());
  if (served) served = out.flush();
  if (!served) {
    std::fprintf(stderr, "Error: %s\n", served.error().describe().c_str());
    return 1;
  }
  return 0;
}
