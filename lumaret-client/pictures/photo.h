// A photo that a command edits and writes back ("remove", "expand"): the
// edited file is still that photo. It keeps the input's colour profile and
// EXIF block (orientation reset to upright, since the pixels are written
// upright), and its 16 bits a sample where the input had them and the
// output format holds them (PNG).
#pragma once

#include <cstdint>
#include <string>

#include "lumaret-client/cli.h"
#include "lumaret-client/pictures/image.h"
#include "lumaret-client/pictures/metadata.h"
#include "lumaret-core/result.h"

namespace lumaret::client {

struct Photo {
  Image image;  // upright, 8 bits: what the helpers see and drawings use
  Deep deep;    // the same pixels at 16 bits when the file had them; else empty
  Metadata metadata;

  bool has_deep() const { return !deep.samples.empty(); }
};

// Sets pixel (x, y) to `rgb` blended over it by `weight` (0 keeps the
// photo's own pixel exactly, 1 replaces it), at both depths.
void blend(Photo& photo, int x, int y, const std::uint8_t* rgb, double weight);

// Writes `photo` as output_format says: PNG at 16 bits when it has them,
// else 8; JPEG at `quality`, at 8 bits. Both with its profile and EXIF
// block. Failure: "writing {path}" around the reason.
Status write_photo(const Photo& photo, const std::string& path, int quality = kJpegQuality);

// "--quality N" of the commands that write a photo, and its value: 1 to 100,
// kJpegQuality when not given (a usage error names the range).
inline constexpr Option kQualityOption{"quality", "N", "JPEG quality of a .jpg output, 1 to 100 (default 98)"};
Result<int> jpeg_quality(const Args& args);

}  // namespace lumaret::client
