// The one route of a picture through the client: its first bytes tell the
// format (picture_format.h), the one decoder made for that format decodes it,
// and it is turned upright. A file that is no known picture format is left
// to the RAW helper (helpers/raw.h).
//
// Decoders: JPEG with libjpeg-turbo, PNG with libpng; GIF (first frame),
// BMP, binary PGM/PPM and TGA with stb_image, for which no better-kept
// library is at hand; their sizes are checked from the header first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lumaret-client/pictures/image.h"
#include "lumaret-client/pictures/photo.h"
#include "lumaret-client/pictures/picture_format.h"
#include "lumaret-core/result.h"

namespace lumaret::client {

// Decodes `bytes`, a whole file of `format`, as stored; for an edit with
// what the file keeps beside its pixels (JPEG and PNG; the stb formats hold
// none of it). Fails with refusal(format) for a format the client does not
// read, and otherwise with the decoder's words ("truncated PNG: ...",
// "broken GIF: ...", the size check).
Result<Pixels> decode_picture(std::span<const std::uint8_t> bytes, PictureFormat format,
                              Decode decode = Decode::ForShow);

// The picture as it shows: RGB (alpha dropped), turned upright by its
// orientation.
Image upright_picture(Pixels pixels);
// A mask from the same: the alpha of each pixel when the picture has alpha
// that is not fully opaque, else its luminance; upright.
Gray upright_mask(const Pixels& pixels);

// An ordinary picture file (no RAW), upright. Failure: "reading {path}"
// around the reason.
Result<Image> read_image(const std::string& path);
// A mask file, as upright_mask makes it. A camera RAW file is refused:
// "{path} is a camera RAW file; a mask must be a picture (JPEG, ...)".
Result<Gray> read_mask(const std::string& path);

// An ordinary picture file, upright; nothing when its first bytes are no
// picture format the client reads, so that the caller may try the RAW helper
// (helpers/raw.h's read_picture). Failure: "reading {path}" around the reason.
Result<std::optional<Image>> read_if_picture(const std::string& path);

// The same for a photo that is to be edited and written back (photo.h): with
// its 16-bit samples and metadata, each upright too.
Result<std::optional<Photo>> read_photo_if_picture(const std::string& path);

}  // namespace lumaret::client
