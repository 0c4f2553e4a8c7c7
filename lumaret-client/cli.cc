#include "lumaret-client/cli.h"

#include <algorithm>

#include "lumaret-client/usage.h"
#include "lumaret-core/numbers.h"

namespace lumaret::client {

std::optional<std::string> Args::get(std::string_view name) const {
  const auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Args::all(std::string_view name) const {
  std::vector<std::string> values;
  for (auto [it, end] = options.equal_range(name); it != end; ++it) values.push_back(it->second);
  return values;
}

Result<double> Args::real(std::string_view name, double fallback) const {
  const auto text = get(name);
  if (!text) return fallback;
  const auto value = core::parse_finite<double>(*text);
  if (!value) return fail(usage_error(fmt::format("--{} wants a number, not `{}`", name, *text)));
  return *value;
}

Result<std::uint32_t> Args::whole(std::string_view name, std::uint32_t fallback, std::uint32_t min,
                                  std::uint32_t max) const {
  const auto text = get(name);
  if (!text) return fallback;
  const auto value = core::parse_digits<std::uint32_t>(*text);
  if (!value || *value < min || *value > max)
    return fail(usage_error(fmt::format("--{} wants a whole number from {} to {}, not `{}`", name, min, max, *text)));
  return *value;
}

Result<Args> parse_args(const Command& command, std::span<const std::string> words) {
  Args args;
  bool options_done = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!options_done && word == "--") {
      options_done = true;
      continue;
    }
    const bool short_form = word.size() >= 2 && word[0] == '-' && word[1] != '-';
    if (options_done || (!word.starts_with("--") && !short_form)) {
      args.positional.push_back(word);
      continue;
    }
    std::string name = short_form ? word.substr(1, 1) : word.substr(2);
    std::optional<std::string> inline_value;
    if (short_form && word.size() > 2) inline_value = word.substr(2);  // "-j4"
    if (const auto eq = name.find('='); !short_form && eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name.resize(eq);
    }
    const Option* option = nullptr;
    for (const auto& candidate : command.options)
      if (short_form ? candidate.short_name == name[0] : candidate.name == name) option = &candidate;
    if (!option) return fail("unknown option {}{}", short_form ? "-" : "--", name);
    name = option->name;
    std::string value;
    if (!option->value.empty()) {
      if (inline_value) value = *inline_value;
      else if (i + 1 < words.size()) value = words[++i];
      else return fail("--{} wants a value ({})", name, option->value);
    } else if (inline_value) {
      return fail("--{} takes no value", name);
    }
    if (!option->repeatable && args.has(name)) return fail("--{} given twice", name);
    args.options.emplace(std::move(name), std::move(value));
  }
  if (args.positional.size() < command.min_positional || args.positional.size() > command.max_positional)
    return fail("wants {}", command.arguments.empty() ? std::string_view("no arguments") : command.arguments);
  if (command.check)
    if (auto checked = command.check(args); !checked) return fail("{}", checked.error().message());
  return args;
}

std::string help_text(const Command& command) {
  std::string text = fmt::format("usage: lumaret {}{}{}{}\n\n{}\n", command.name, command.options.empty() ? "" : " [options]",
                                 command.arguments.empty() ? "" : " ", command.arguments, command.summary);
  if (!command.details.empty()) text += fmt::format("\n{}\n", command.details);
  if (command.facts) text += fmt::format("\n{}\n", command.facts());
  if (!command.options.empty()) {
    text += "\noptions:\n";
    for (const auto& option : command.options) {
      std::string left = fmt::format("{}--{}{}{}", option.short_name ? fmt::format("-{}, ", option.short_name) : "",
                                     option.name, option.value.empty() ? "" : " ", option.value);
      text += fmt::format("  {:<22} {}\n", left, option.help);
    }
  }
  text += fmt::format("  {:<22} {}\n", "--help", "this text");
  return text;
}


}  // namespace lumaret::client
