// The extension catalogue: the named groups of model files the editor offers,
// whether each is installed (looked up on disk afresh, nothing opened or
// hashed; installed.h hashes them), and installing, measuring and removing
// them by name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumaret-core/result.h"

namespace lumaret::ai::catalogue {

struct Extension {
  std::string name;
  std::uint32_t size_mb = 0;  // download size in MiB; the total of `progress`
  bool installed = false;
  bool removable = false;
};

// The ten extensions in their fixed order. Never fails.
std::vector<Extension> catalogue();

// Installs the named extension. Errors: "unknown model `{name}`", or the
// model's own download, verification and unpacking errors unchanged.
Status prepare(std::string_view name);

// (bytes present, bytes expected): the larger of the download's part file and
// the finished file, capped at the expected size; (0, 0) for unknown names.
std::pair<std::uint64_t, std::uint64_t> progress(std::string_view name);

// Removes "remove-hq", "expand" or "expand-text"; any other name fails with
// "`{name}` is not an extension one removes". A model the request loop holds
// stays loaded.
Status uninstall(std::string_view name);

// The "models" reply: "name:size:installed:removable" joined by ",".
std::string describe(const std::vector<Extension>& entries);

}  // namespace lumaret::ai::catalogue
