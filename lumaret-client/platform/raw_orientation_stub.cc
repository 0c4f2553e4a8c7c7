// For builds without a RAW reader: every file counts as upright as stored,
// and neither its full size nor why it cannot be read is known.
#include "lumaret-client/platform/raw_orientation.h"

namespace lumaret::client::platform {

std::uint16_t raw_orientation(const std::string&) { return 1; }

std::optional<RawSize> raw_full_size(const std::string&) { return std::nullopt; }

std::optional<std::string> raw_read_failure(const std::string&) { return std::nullopt; }

}  // namespace lumaret::client::platform
