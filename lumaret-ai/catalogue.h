// The extension catalogue: the named groups of model files the editor offers,
// whether each is installed (looked up on disk afresh, nothing opened or
// hashed; protocol/installed.h hashes them), and installing, measuring and
// removing them by name. The record, the reply and what each extension
// downloads are protocol/extensions.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "lumaret-ai/protocol/extensions.h"
#include "lumaret-core/result.h"

namespace lumaret::ai::catalogue {

// The ten extensions in their fixed order. Never fails.
std::vector<extensions::Extension> catalogue();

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


}  // namespace lumaret::ai::catalogue
