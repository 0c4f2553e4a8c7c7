// PNG pictures through libpng.
#pragma once

#include <cstdint>
#include <span>

#include "lumaret-client/pictures/picture_format.h"
#include "lumaret-core/result.h"

namespace lumaret::client {

// The whole PNG in `bytes`, as stored: RGB, or RGBA when it has alpha or a
// transparent colour; 16-bit samples keep their high byte; palettes and grey
// are expanded. The orientation is the one its eXIf chunk stores. The size is
// checked from the header before anything is allocated for the pixels.
// Failure: "truncated PNG: ...", "broken PNG: {the library's message}", or
// the size check of picture_format.h.
Result<Pixels> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace lumaret::client
