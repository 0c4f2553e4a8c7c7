// The client's command table and its small argument parser: positional words
// and "--name value" or "--name" options, each command with its own help.
#pragma once

#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumaret-core/result.h"

namespace lumaret::client {

struct Option {
  std::string_view name;   // without the dashes
  std::string_view value;  // placeholder shown in the help; empty for a flag
  std::string_view help;
  bool repeatable = false;
  char short_name = 0;  // "-j N" as well as "--jobs N"
};

struct Args {
  std::vector<std::string> positional;
  std::multimap<std::string, std::string, std::less<>> options;

  bool has(std::string_view name) const { return options.contains(name); }
  std::optional<std::string> get(std::string_view name) const;
  std::vector<std::string> all(std::string_view name) const;
  // The option's value, or `fallback` when it is not given. A value that is
  // no number, or a whole number outside min…max, is a usage error naming
  // the range: "--jobs wants a whole number from 1 to 64, not `0`".
  Result<double> real(std::string_view name, double fallback) const;
  Result<std::uint32_t> whole(std::string_view name, std::uint32_t fallback, std::uint32_t min = 0,
                              std::uint32_t max = std::numeric_limits<std::uint32_t>::max()) const;
};

struct Command {
  std::string_view name;
  std::string_view arguments;  // "PHOTO OUT.png"
  std::string_view summary;    // one line for the command list
  std::string_view details;    // paragraphs for --help
  std::vector<Option> options;
  std::size_t min_positional = 0;
  std::size_t max_positional = 0;
  Status (*run)(const Args&) = nullptr;
  // Checks what the option table cannot say (forms that take other
  // arguments); its error is a usage error.
  Status (*check)(const Args&) = nullptr;
  // A paragraph for --help that depends on this run (a path from the
  // environment), after the details.
  std::string (*facts)() = nullptr;
};

// Every command, in the order of the help.
std::span<const Command> commands();

// The words after the command's name. A failure is a usage error whose
// message main prints after "lumaret COMMAND: ".
Result<Args> parse_args(const Command& command, std::span<const std::string> words);
std::string help_text(const Command& command);
std::string overview_text();

// The commands, one function each (their files are named after them).
Status run_faces(const Args& args);
Status run_people(const Args& args);
Status run_masks(const Args& args);
Status run_remove(const Args& args);
Status run_depth(const Args& args);
Status run_parts(const Args& args);
Status run_expand(const Args& args);
Status run_denoise(const Args& args);
Status run_raw(const Args& args);
Status run_kelvin(const Args& args);
Status run_models(const Args& args);
Status run_install(const Args& args);
Status run_uninstall(const Args& args);
Status run_tools(const Args& args);
Status run_call(const Args& args);
// Where the bridge looks for the editor in this run, for --help.
std::string editor_socket_text();
// What the option table cannot say about "parts": its class files are outputs too.
Status check_parts(const Args& args);

}  // namespace lumaret::client

namespace lumaret::client {
// The whole chain on one line, outermost first: "reading a.png: No such file or directory".
std::string one_line(const Error& error);

// A wrong command line (a bad option value, a missing option) found while a
// command runs, rather than a job that failed: main exits 2 for it and
// points at the command's --help.
Error usage_error(std::string message);
bool is_usage_error(const Error& error);

// What main prints for a job that failed: "lumaret COMMAND: reason", then
// the cause a helper logged (helper_cause) and, when that cause says the
// network could not be reached, how to install models without it.
std::string failure_text(std::string_view command, const Error& error, std::string_view cause);

// For a failed download of a model file: why the copy in place was not
// used (its digest, found and expected), as an indented line; else empty.
std::string copy_note(const Error& error);

// The output files a command line names must have a format the client
// writes, and none may be one of its input files (usage errors). Outputs
// are the positional words whose placeholder starts with "OUT" and the
// option values shown as "FILE.png"; inputs are the other positional words
// and the option values shown as "FILE".
Status check_outputs(const Command& command, const Args& args);
}  // namespace lumaret::client
