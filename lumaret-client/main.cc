// lumaret: runs the helpers by hand on ordinary files and writes pictures.
#include <cstdio>
#include <string>
#include <vector>

#include "lumaret-client/cli.h"
#include "lumaret-client/helper.h"

int main(int argc, char** argv) {
  using namespace lumaret::client;
  std::vector<std::string> words(argv + 1, argv + argc);
  // Help that was asked for goes to stdout with status 0; running without words prints the same
  // overview to stderr with status 2. An unknown name after `help` falls through to the overview.
  if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
    if (words.size() >= 2)
      for (const auto& command : commands())
        if (command.name == words[1]) {
          std::fputs(help_text(command).c_str(), stdout);
          return 0;
        }
    std::fputs(overview_text().c_str(), words.empty() ? stderr : stdout);
    return words.empty() ? 2 : 0;
  }
  const Command* command = nullptr;
  for (const auto& candidate : commands())
    if (candidate.name == words[0]) command = &candidate;
  if (!command) {
    std::fprintf(stderr, "lumaret: unknown command `%s` (see lumaret --help)\n", words[0].c_str());
    return 2;
  }
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  // Help is looked for before parsing, so it works even when the other arguments are wrong or
  // incomplete.
  for (const auto& word : rest)
    if (word == "--help" || word == "-h") {
      std::fputs(help_text(*command).c_str(), stdout);
      return 0;
    }
  auto args = parse_args(*command, rest);
  if (!args) {
    const std::string message = one_line(args.error());
    const std::string pointer = fmt::format(" (see lumaret {} --help)", command->name);
    // The pointer is left out when the message already ends with one.
    std::fprintf(stderr, "lumaret: %s%s\n", message.c_str(), message.ends_with("--help)") ? "" : pointer.c_str());
    return 2;
  }
  // The command runs only if the output check passes, so a refused output costs no work.
  auto done = check_outputs(*command, *args);
  if (done) done = command->run(*args);
  // stdout is buffered; flushing it first keeps results ahead of the error text when both go to
  // one place.
  std::fflush(stdout);
  if (!done && is_usage_error(done.error())) {
    std::fprintf(stderr, "lumaret %s: %s (see lumaret %s --help)\n", command->name.data(),
                 one_line(done.error()).c_str(), command->name.data());
    return 2;
  }
  // Status 1 marks a failed run, 2 a wrong command line.
  if (!done) {
    std::fputs(failure_text(command->name, done.error(), helper_cause()).c_str(), stderr);
    return 1;
  }
  return 0;
}
