// For builds without a RAW reader: every file counts as upright as stored,
// and its full size is not known.
#include "lumaret-client/platform/raw_orientation.h"

namespace lumaret::client::platform {

std::uint16_t raw_orientation(const std::string&) { return 1; }

std::optional<RawSize> raw_full_size(const std::string&) { return std::nullopt; }

}  // namespace lumaret::client::platform
