#include "lumaret-client/commands.h"

#include <vector>

#include "lumaret-ai/protocol/models_dir.h"
#include "lumaret-client/commands/assistant.h"
#include "lumaret-client/commands/catalogue.h"
#include "lumaret-client/commands/denoise.h"
#include "lumaret-client/commands/depth.h"
#include "lumaret-client/commands/expand.h"
#include "lumaret-client/commands/faces.h"
#include "lumaret-client/commands/masks.h"
#include "lumaret-client/commands/parts.h"
#include "lumaret-client/commands/people.h"
#include "lumaret-client/commands/raw.h"
#include "lumaret-client/commands/remove.h"
#include "lumaret-client/output_file.h"
#include "lumaret-client/pictures/image.h"
#include "lumaret-client/usage.h"

namespace lumaret::client {

std::span<const Command> commands() {
  static const std::vector<Command> table = [] {
    std::vector<Command> rows;
    for (auto&& feature : {faces_commands(), people_commands(), masks_commands(), remove_commands(),
                           expand_commands(), depth_commands(), parts_commands(), denoise_commands(),
                           raw_commands(), catalogue_commands(), assistant_commands()})
      rows.insert(rows.end(), feature.begin(), feature.end());
    return rows;
  }();
  return table;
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
  if (auto same = refuse_same_outputs(outputs); !same) return same;
  return refuse_inputs_as_outputs(outputs, inputs);
}

}  // namespace lumaret::client
