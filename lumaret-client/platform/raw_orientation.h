// The orientation a camera RAW file stores for its picture. The RAW helper
// decodes in the sensor's own order, so the client turns previews upright
// with this.
#pragma once

#include <cstdint>
#include <string>

namespace lumaret::client::platform {

// The file's orientation as an EXIF code (1 upright as stored, 2 to 8 the
// mirrored and turned layouts); 1 when the file cannot be read or holds none.
std::uint16_t raw_orientation(const std::string& path);

}  // namespace lumaret::client::platform
