// A package's "config.json": what the package says of itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lumaret-core/result.h"

namespace lumaret::ai {

struct ModelCard {
  std::string author;
  std::string license;
  std::string source;
  std::string training_data_license;
};

struct ModelConfig {
  std::string id;
  std::string name;
  std::string description;
  std::string task;
  std::string arch;
  std::string backend;
  std::string version;
  bool tiling = false;
  std::optional<ModelCard> model_card;
};

// Reads one JSON object as a ModelConfig: required keys, defaults, unknown
// keys skipped, a key given twice is an error, only white space may follow.
// Messages carry the line and column.
Result<ModelConfig> parse_config(std::string_view text);

}  // namespace lumaret::ai
