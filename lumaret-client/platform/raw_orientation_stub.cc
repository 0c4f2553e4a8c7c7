// For builds without a RAW reader: every file counts as upright as stored.
#include "lumaret-client/platform/raw_orientation.h"

namespace lumaret::client::platform {

std::uint16_t raw_orientation(const std::string&) { return 1; }

}  // namespace lumaret::client::platform
