// lumaret-raw-helper: decodes camera RAW files for the editor, one request
// line at a time on standard input, replies and float blocks on standard output.
#include <csignal>
#include <cstdio>
#include <string>

#include <unistd.h>

#include <fmt/format.h>

#include "lumaret-core/command_line.h"
#include "lumaret-core/platform/raw_engine.h"
#include "lumaret-core/raw_refusal.h"
#include "lumaret-raw-helper/serve.h"

namespace {

// The reply texts are the protocol's and name the macOS engine whatever
// engine is linked; the help says which one decodes here.
std::string details() {
  return fmt::format(
      "Each request is one line: a specification, a TAB, the path of the RAW file.\n"
      "  2560<TAB>PATH             whole picture, longer side at most 2560: ok W H, then W*H*3 floats\n"
      "  untouched<TAB>PATH        full size, no noise reduction or sharpening\n"
      "  region X Y W H<TAB>PATH   a part of the full-size picture, as fractions\n"
      "  kelvin<TAB>PATH           ok TEMPERATURE TINT\n"
      "Failures are one line: err {}.\n"
      "Those words are the protocol's, the same with every engine; this build decodes with {}.\n"
      "Environment: LUMARET_LOG=error|warn|info|debug logs to standard error.\n"
      "More: docs/raw-helper.md.\n",
      lumaret::core::raw_refusal::message("PATH", lumaret::core::raw_refusal::detail("REASON")),
      lumaret::core::platform::raw_engine_name());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string summary = fmt::format(
      "Decodes camera RAW files with {} into linear floating-point RGB and reads their as-shot white balance.",
      lumaret::core::platform::raw_engine_name());
  const std::string body = details();
  const lumaret::ProgramInfo info{"lumaret-raw-helper", summary, body, "request lines (SPEC<TAB>PATH)"};
  if (const auto done = lumaret::answer_command_line(argc, argv, info)) return *done;
  // A closed reply pipe must be a write error we report, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  lumaret::raw::LineReader in(STDIN_FILENO);
  lumaret::raw::Output out(STDOUT_FILENO);
  auto served = lumaret::raw::serve(in, out, lumaret::raw::system_decoder());
  if (!served) {
    if (lumaret::reader_gone(served.error().root())) return 1;
    std::fprintf(stderr, "Error: %s\n", served.error().describe().c_str());
    return 1;
  }
  return 0;
}
