// lumaret: runs the helpers by hand on ordinary files and writes pictures.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "lumaret-ai/protocol/models_dir.h"
#include "lumaret-client/commands.h"
#include "lumaret-client/commands/catalogue.h"
#include "lumaret-client/helpers/helper.h"
#include "lumaret-client/output.h"
#include "lumaret-client/progress.h"
#include "lumaret-client/usage.h"
#include "lumaret-core/command_line.h"
#include "lumaret-core/log.h"

namespace {

using namespace lumaret::client;

// The way on for a cause the client knows: libcurl's words for a name that
// does not resolve or a host that does not answer, and ours for a connection
// that never opened; a server that refused the file or does not have it; a
// models directory that cannot be written. Empty for any other cause.
std::string way_on(std::string_view cause) {
  const auto has = [&](std::string_view words) { return cause.find(words) != std::string_view::npos; };
  static constexpr std::string_view kOffline[] = {"resolve host",      "resolve proxy",          "Couldn't connect",
                                                  "Failed to connect", "Network is unreachable", "could not connect within"};
  const std::string dir = lumaret::ai::models_dir().string();
  const std::string by_hand = fmt::format(
      "copy the model files into the models directory ({}), or name a mirror in a\n"
      "  manifest (LUMARET_MODEL_MANIFEST, or manifest.json in the models directory); see docs/models.md\n",
      dir);
  if (std::any_of(std::begin(kOffline), std::end(kOffline), has)) return "  no network: " + by_hand;
  if (has("failed: HTTP 404")) return "  the server does not have this file: " + by_hand;
  if (has("failed: HTTP 403")) return "  the server refused this file: " + by_hand;
  if (has("creating ") && (has("Permission denied") || has("Read-only file system")))
    return fmt::format("  the models directory ({}) cannot be written: make it writable, or name another\n"
                       "  in LUMARET_MODELS\n",
                       dir);
  return {};
}

// What main prints for a job that failed: "lumaret COMMAND: reason", then
// the cause a helper logged (helper_cause) and the way on from it.
std::string failure_text(std::string_view command, const lumaret::Error& error, std::string_view cause) {
  std::string text = fmt::format("lumaret {}: {}\n", command, error.one_line());
  const std::string note = copy_note(error);
  if (cause.empty()) return text + note;
  return text + fmt::format("  cause: {}\n", cause) + note + way_on(cause);
}

// What main ends with once the command has run: standard output flushed and
// closed, its loss told, and the status.
int finish(int status) {
  auto out = finish_output();
  if (out) return status;
  if (reader_gone(out.error())) return 0;
  tell(out.error().one_line());
  return status == 0 ? 1 : status;
}

int run(const std::vector<std::string>& words) {
  if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
    if (words.size() >= 2)
      for (const auto& command : commands())
        if (command.name == words[1]) {
          print_out(help_text(command));
          return 0;
        }
    if (words.empty()) {
      print_err(overview_text());
      return 2;
    }
    print_out(overview_text());
    return 0;
  }
  if (words[0] == "--version") {
    say("lumaret {}\n", lumaret::kVersion);
    return 0;
  }
  const Command* command = nullptr;
  for (const auto& candidate : commands())
    if (candidate.name == words[0]) command = &candidate;
  if (!command) {
    tell("unknown command `{}` (see lumaret --help)", words[0]);
    return 2;
  }
  set_message_prefix(command->name);
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  for (const auto& word : rest)
    if (word == "--help" || word == "-h") {
      print_out(help_text(*command));
      return 0;
    }
  const auto usage = [&](const lumaret::Error& error) {
    tell("{} (see lumaret {} --help)", error.one_line(), command->name);
    return 2;
  };
  auto args = parse_args(*command, rest);
  if (!args) return usage(args.error());
  auto done = check_outputs(*command, *args);
  if (done) done = command->run(*args);
  // Lost output is told once, by finish.
  if (!done && is_output_error(done.error())) return 1;
  if (!done && is_usage_error(done.error())) return usage(done.error());
  if (!done) {
    print_err(failure_text(command->name, done.error(), helper_cause()));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away shows as a write error (EPIPE), told by the
  // write that met it; the helpers get the default back (Helper::start).
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file size limit (ulimit -f): the write fails with EFBIG and
  // is handled like a full disk, instead of the signal ending the client
  // with a batch's lines unwritten and temporary files left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  claim_standard_streams();
  end_helpers_on_termination();
  if (auto problem = lumaret::log::setting_problem()) tell(*problem);
  return finish(run(std::vector<std::string>(argv + 1, argv + argc)));
}
