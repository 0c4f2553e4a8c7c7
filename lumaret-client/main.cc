// lumaret: runs the helpers by hand on ordinary files and writes pictures.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "lumaret-client/cli.h"
#include "lumaret-client/helper.h"
#include "lumaret-client/output.h"
#include "lumaret-core/command_line.h"
#include "lumaret-core/log.h"

namespace {

using namespace lumaret::client;

// What main ends with once the command has run: standard output flushed and
// closed, its loss told, and the status.
int finish(int status) {
  auto out = finish_output();
  if (out) return status;
  if (reader_gone(out.error())) return 0;
  tell(one_line(out.error()));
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
    tell("{} (see lumaret {} --help)", one_line(error), command->name);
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
  claim_standard_streams();
  if (auto problem = lumaret::log::setting_problem()) tell(*problem);
  return finish(run(std::vector<std::string>(argv + 1, argv + argc)));
}
