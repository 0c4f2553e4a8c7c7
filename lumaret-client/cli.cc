#include "lumaret-client/cli.h"

#include <algorithm>

#include "lumaret-ai/protocol/installed.h"
#include "lumaret-client/image.h"
#include "lumaret-client/output_file.h"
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

std::string overview_text() {
  std::string text =
      "usage: lumaret COMMAND [options] ARGUMENTS\n\n"
      "Runs the Lumaret helpers (build/bin beside this program) as child processes, the way the\n"
      "editor does, on ordinary picture files (JPEG, PNG, GIF, BMP, PGM/PPM, TGA) and camera RAW\n"
      "files, and writes pictures.\n\n"
      "commands:\n";
  for (const auto& command : commands()) text += fmt::format("  {:<10} {}\n", command.name, command.summary);
  text += fmt::format(
      "\n`lumaret COMMAND --help` tells more, `lumaret --version` the version. Models live in\nLUMARET_MODELS, here:\n  {}\n"
      "`lumaret models` shows which extensions this build downloads by itself and which need a\n"
      "manifest (docs/models.md).\n",
                      ai::models_dir().string());
  return text;
}

}  // namespace lumaret::client

namespace lumaret::client {
namespace {
// The root of a usage error's chain; never shown.
constexpr std::string_view kUsageMark = "\x1fusage";
}  // namespace

Error usage_error(std::string message) { return Error(std::string(kUsageMark)).context(std::move(message)); }

bool is_usage_error(const Error& error) { return error.root() == kUsageMark; }

Status check_outputs(const Command& command, const Args& args) {
  // "PHOTO OUT.png | --json PHOTO...": the form whose options are given.
  std::string_view form = command.arguments;
  for (std::string_view rest = command.arguments; !rest.empty();) {
    const auto bar = rest.find(" | ");
    const std::string_view alternative = rest.substr(0, bar);
    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 3);
    if (alternative.starts_with("--") && args.has(alternative.substr(2, alternative.find(' ') - 2))) form = alternative;
    else if (form == command.arguments) form = alternative;
  }
  std::vector<std::string_view> placeholders;
  for (std::string_view rest = form; !rest.empty();) {
    const auto space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    if (!word.starts_with("--")) placeholders.push_back(word);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  std::vector<std::string> outputs, inputs;
  for (std::size_t i = 0; i < args.positional.size(); ++i)
    (i < placeholders.size() && placeholders[i].starts_with("OUT") ? outputs : inputs).push_back(args.positional[i]);
  for (const auto& option : command.options)
    for (auto& value : args.all(option.name)) {
      if (option.value == "FILE.png") outputs.push_back(std::move(value));
      else if (option.value == "FILE") inputs.push_back(std::move(value));
    }
  for (const auto& path : outputs)
    if (auto format = output_format(path); !format) return fail(usage_error(format.error().message()));
  return refuse_inputs_as_outputs(outputs, inputs);
}

std::string failure_text(std::string_view command, const Error& error, std::string_view cause) {
  std::string text = fmt::format("lumaret {}: {}\n", command, one_line(error));
  const std::string note = copy_note(error);
  if (cause.empty()) return text + note;
  text += fmt::format("  cause: {}\n", cause) + note;
  // libcurl's words for a name that does not resolve or a host that does not answer.
  static constexpr std::string_view kOffline[] = {"resolve host", "resolve proxy", "Couldn't connect",
                                                  "Failed to connect", "Network is unreachable"};
  const bool offline =
      std::any_of(std::begin(kOffline), std::end(kOffline), [&](std::string_view words) { return cause.find(words) != std::string_view::npos; });
  if (offline)
    text += fmt::format(
        "  no network: copy the model files into the models directory ({}), or name a mirror in a\n"
        "  manifest (LUMARET_MODEL_MANIFEST, or manifest.json in the models directory); see docs/models.md\n",
        ai::models_dir().string());
  return text;
}

std::string one_line(const Error& error) {
  std::string text;
  const auto& chain = error.chain();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it->empty() || *it == kUsageMark) continue;
    if (!text.empty()) text += ": ";
    text += *it;
  }
  return text;
}
}  // namespace lumaret::client
