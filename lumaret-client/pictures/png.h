// PNG pictures through libpng.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lumaret-client/pictures/picture_format.h"
#include "lumaret-core/result.h"

namespace lumaret::client {

// The whole PNG in `bytes`, as stored: RGB, or RGBA when it has alpha or a
// transparent colour; 16-bit samples are rounded to 8 bits; palettes and grey
// are expanded. The orientation is the one its eXIf chunk stores. For an
// edit also the 16-bit samples of a 16-bit file, its eXIf block and its
// (RGB) iCCP profile. The size is checked from the header before anything is
// allocated for the pixels. Failure: "truncated PNG: ...", "broken PNG: {the
// library's message}", or the size check of picture_format.h.
Result<Pixels> decode_png(std::span<const std::uint8_t> bytes, Decode decode = Decode::ForShow);

// A PNG file of `samples`: width × height × channels (1: grey, 3: RGB) at
// `depth` bits (8, or 16 as native std::uint16_t values), with `metadata`'s
// ICC profile (iCCP) and EXIF block (eXIf). A profile libpng finds broken is
// left out. Failure: "the picture could not be encoded: {the library's
// message}".
Result<std::vector<std::uint8_t>> encode_png(std::span<const std::uint8_t> samples, int width, int height, int channels,
                                             int depth, const Metadata& metadata);

}  // namespace lumaret::client
