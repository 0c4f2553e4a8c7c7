// JPEG photos decoded at a reduced size: the library scales in the DCT
// domain (1/8 to 8/8), which skips most of the work of a full decode when
// only a small picture is wanted, as for the face detector's frame.
#pragma once

#include <optional>
#include <string>

#include "lumaret-client/image.h"
#include "lumaret-core/result.h"

namespace lumaret::client {

struct ReducedPhoto {
  Image image;       // stored pixels, at the reduced size
  int full_width = 0;  // the stored picture's own size
  int full_height = 0;
  double factor = 1;  // full pixels per reduced pixel
};

// Decodes a JPEG file at the smallest of the library's scales that keeps its
// longer side at least `min_side`. Nothing (no error) when the file is not a
// JPEG, is no larger than twice `min_side` or is stored turned (an EXIF
// orientation other than 1), so the caller reads it whole.
// Failure: "reading {path}" around the library's message.
Result<std::optional<ReducedPhoto>> read_jpeg_reduced(const std::string& path, int min_side);

}  // namespace lumaret::client
