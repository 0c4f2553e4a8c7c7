// JPEG photos through libjpeg-turbo: whole, or at a reduced size, where the
// library scales in the DCT domain (1/8 to 8/8), which skips most of the
// work of a full decode when only a small picture is wanted, as for the face
// detector's frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumaret-client/pictures/image.h"
#include "lumaret-client/pictures/picture_format.h"
#include "lumaret-core/result.h"

namespace lumaret::client {

// The whole JPEG in `bytes`, as stored, RGB, with its EXIF orientation;
// for an edit also its EXIF block and (RGB) ICC profile. Corrupt data
// decodes as far as it goes, as the library does; a file that ends before
// its picture data does fails. Failure: "truncated JPEG: ...", "broken JPEG:
// {the library's message}", or the size check of picture_format.h.
Result<Pixels> decode_jpeg(std::span<const std::uint8_t> bytes, Decode decode = Decode::ForShow);

// A JPEG file of `pixels` (width × height × channels, 1 or 3) at `quality`
// (1 to 100), without chroma subsampling, holding `metadata`'s EXIF block
// (APP1, as given) and ICC profile (APP2). An EXIF block too large for one
// segment is left out. Failure: "the picture could not be encoded: {the
// library's message}".
Result<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> pixels, int width, int height, int channels,
                                              int quality, const Metadata& metadata);

struct ReducedPhoto {
  Image image;       // stored pixels, at the reduced size
  int full_width = 0;  // the stored picture's own size
  int full_height = 0;
  double factor = 1;  // full pixels per reduced pixel
};

// Decodes a JPEG file at the smallest of the library's scales that keeps its
// longer side at least `min_side`. Nothing (no error) when the file is not a
// JPEG or cannot be opened, is no larger than twice `min_side` or is stored
// turned (an EXIF orientation other than 1), so the caller reads it whole.
// Failure: "reading {path}" around decode_jpeg's messages.
Result<std::optional<ReducedPhoto>> read_jpeg_reduced(const std::string& path, int min_side);

}  // namespace lumaret::client
