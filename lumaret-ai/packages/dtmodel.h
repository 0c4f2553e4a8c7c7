// Model packages: ZIP archives ("{name}.dtmodel") holding "config.json" and
// one or more ONNX graphs, fetched into the models directory and verified by
// SHA-256, then read whole into memory so sessions are built from bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumaret-core/result.h"
#include "lumaret-core/sha256.h"

namespace lumaret::ai {

// A published package. Empty `url` or `sha256` means the setting is not
// known in this build; such a package is never installed unless the model
// manifest supplies both.
struct ModelRef {
  std::string name;     // the file is "{name}.dtmodel"
  std::string release;  // descriptive only
  std::string url;
  std::string sha256;  // 64 lowercase hexadecimal digits

  // Path of "{name}.dtmodel" in `models_dir`, verified against `sha256`;
  // downloads it (again, in 8192-byte pieces to "{name}.dtmodel.part") when
  // missing or damaged. A manifest entry for `name` replaces `url` and
  // `sha256`. Processes sharing the directory take turns through a lock on
  // the part file; one that waited returns the copy the other verified.
  // Blocking, no time limit.
  Result<std::filesystem::path> fetch(const std::filesystem::path& models_dir) const;
};

namespace packages {
const ModelRef& rawdenoise();  // rawdenoise-nind
const ModelRef& sam();         // mask-object-sam21-small
}  // namespace packages

// SHA-256 of the whole file, 64 lowercase hexadecimal digits; failures name
// the file ("opening {path}", "reading {path}"). From lumaret-core/sha256.h.
using lumaret::sha256_file;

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

class DtModel {
 public:
  // Reads the whole package: members by index, directories skipped, names as
  // UTF-8 or CP437, "config.json" (last one wins) and every ".onnx" member
  // in archive order, keyed by its file name without folder and suffix.
  static Result<DtModel> open(const std::filesystem::path& path);

  // The bytes of the first graph called `name`; borrowed from this object.
  Result<std::span<const std::uint8_t>> graph(std::string_view name) const;

  // Moves the first graph called `name` out of the package (same error as
  // graph), for callers that keep the bytes longer than the package.
  Result<std::vector<std::uint8_t>> release_graph(std::string_view name);

  const ModelConfig& config() const { return config_; }
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& graphs() const { return graphs_; }

 private:
  ModelConfig config_;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> graphs_;
};

}  // namespace lumaret::ai
