// What the client reads itself from a camera RAW file's header: the
// orientation it stores for its picture (the RAW helper decodes in the
// sensor's own order, so the client turns previews upright with this), and
// the picture's full size; and, for a file the RAW helper could not decode,
// the RAW reader's own reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumaret::client::platform {

// The file's orientation as an EXIF code (1 upright as stored, 2 to 8 the
// mirrored and turned layouts); 1 when the file cannot be read or holds none.
std::uint16_t raw_orientation(const std::string& path);

// The size of the file's whole picture in the sensor's order, as the RAW
// helper decodes it at full size (non-square sensor pixels stretched to
// square ones); nothing when the file cannot be read or the build has no
// RAW reader.
struct RawSize {
  int width = 0;
  int height = 0;
};
std::optional<RawSize> raw_full_size(const std::string& path);

// Why the RAW reader cannot read the file's picture, in its own words and
// named ("LibRaw: Input/output error"); nothing when it reads it, or when the
// build has no RAW reader.
std::optional<std::string> raw_read_failure(const std::string& path);

}  // namespace lumaret::client::platform
