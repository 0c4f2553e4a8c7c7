// The command line: a command's row (its words, options and help) and the
// small parser of positional words and "--name value" or "--name" options.
// The table itself is commands.h's.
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

// No upper limit on the positional words.
constexpr std::size_t kAnyCount = std::numeric_limits<std::size_t>::max();

// The words after the command's name. A failure is a usage error whose
// message main prints after "lumaret COMMAND: ".
Result<Args> parse_args(const Command& command, std::span<const std::string> words);
std::string help_text(const Command& command);

}  // namespace lumaret::client
