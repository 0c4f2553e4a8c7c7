// Model packages: ZIP archives ("{name}.dtmodel") holding "config.json" and
// one or more ONNX graphs, read whole into memory so sessions are built from
// bytes. Fetching them is dtmodel_fetch.h; their config, dtmodel_config.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumaret-ai/packages/dtmodel_config.h"
#include "lumaret-core/result.h"

namespace lumaret::ai {

class DtModel {
 public:
  // Reads the whole package: members by index, directories skipped, names as
  // UTF-8 or CP437, "config.json" (last one wins) and every ".onnx" member
  // in archive order, keyed by its file name without folder and suffix.
  static Result<DtModel> open(const std::filesystem::path& path);
  // The same for the file at `path` (an open copy, "/dev/fd/{n}"), named
  // `named` in messages.
  static Result<DtModel> open(const std::filesystem::path& path, const std::filesystem::path& named);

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
