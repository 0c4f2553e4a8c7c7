// What a photo file says about its pixels besides the pixels: its colour
// profile and its EXIF block. An edited photo is written with both, so that
// it shows in the same colours and keeps its camera, date and place.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumaret::client {

struct Metadata {
  // The embedded ICC profile, as stored; only an RGB profile is kept, since
  // the client's pixels are RGB whatever the file held (grey, CMYK).
  std::vector<std::uint8_t> icc;
  // The EXIF block as a JPEG's APP1 segment holds it: "Exif\0\0", then the
  // TIFF structure.
  std::vector<std::uint8_t> exif;
};

// The ICC profile `profile` if it describes RGB pixels, else nothing.
std::vector<std::uint8_t> rgb_profile(std::span<const std::uint8_t> profile);

// The orientation the EXIF block stores in IFD0 (`exif` starts with
// "Exif\0\0"); 1 when it has none or it cannot be read.
std::uint16_t exif_orientation(std::span<const std::uint8_t> exif);

// `exif` for pixels written upright at width × height: the orientation set
// to 1, the pixel dimensions to the new size where the block states them,
// and the thumbnail left out (it shows the picture before the edit). Every
// other field is kept as stored, maker notes and unknown tags included.
// Empty when the block cannot be read.
std::vector<std::uint8_t> upright_exif(std::span<const std::uint8_t> exif, int width, int height);

}  // namespace lumaret::client
