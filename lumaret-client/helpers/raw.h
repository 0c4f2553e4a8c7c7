// Camera RAW files through lumaret-raw-helper: decodes to linear float RGB,
// the as-shot white balance, and the sRGB encoding that makes a preview.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lumaret-client/helpers/helper.h"
#include "lumaret-client/pictures/image.h"
#include "lumaret-client/pictures/photo.h"
#include "lumaret-core/result.h"

namespace lumaret::client {

// A decoded block: linear sRGB floats, R, G, B per pixel, rows top down.
struct LinearImage {
  int width = 0;
  int height = 0;
  int full_width = 0;
  int full_height = 0;
  int x = 0;
  int y = 0;
  std::vector<float> pixels;
};

struct RawRegion {
  double x, y, w, h;  // fractions of the whole picture, from its top-left corner
};

// What to decode: the longer side limit, the whole untouched picture, or a region.
struct RawRequest {
  std::uint32_t max_side = 2560;
  bool untouched = false;
  std::optional<RawRegion> region;
};

// The helper's refusals come back in the client's words, naming `path` as
// given: "{path} stores no as-shot white balance", "{path} is a JPEG
// picture, not a camera RAW file", ... (see in_client_words).
Result<LinearImage> decode_raw(const std::string& path, const RawRequest& request);

struct WhiteBalance {
  std::string temperature;  // as the helper wrote them
  std::string tint;
};
Result<WhiteBalance> as_shot_white(const std::string& path);
// The same through a running RAW helper.
Result<WhiteBalance> as_shot_white(Helper& helper, const std::string& path);
// The RAW helper's "err" reply about `path` in the client's words. The
// helper's texts are its protocol's ("unsupported or unreadable RAW file
// {absolute path}: Apple RAW: {reason}"), fixed whatever engine decodes;
// the client names the file as the user gave it and says what is wrong.
// Other errors pass unchanged.
Error in_client_words(const std::string& path, Error error);
// A picture file for the AI commands, upright: an ordinary picture, or a
// camera RAW file that the RAW helper decodes (longer side 2560) and that
// is encoded to sRGB. Failure: "reading {path}" around the reason; for a file
// that is neither, the RAW helper's refusal in the client's words.
Result<Image> read_picture(const std::string& path);
// The same for a photo to be edited and written back (pictures/photo.h),
// with what its file keeps beside its pixels; a RAW file keeps none of it.
Result<Photo> read_photo(const std::string& path);

// Fails for what the RAW helper cannot be asked about: a path that is not a
// file. (Any name is fine: see RawPath.)
Status check_raw_path(const std::string& path);

// Linear values to 8-bit sRGB, each multiplied by 2^exposure first and
// clipped at 1.
Image encode_srgb(const LinearImage& linear, double exposure = 0);

// encode_srgb, then turned upright by the orientation the RAW file at
// `path` stores (the helper decodes in the sensor's order).
Image encode_upright(const LinearImage& linear, const std::string& path, double exposure = 0);
// The same at 8 and at 16 bits, for a photo written from the RAW file (its
// metadata stays in the RAW file), turned by the file's `orientation`
// (platform::raw_orientation, read once for all the photos of one file).
Photo encode_upright_photo(const LinearImage& linear, std::uint16_t orientation, double exposure = 0);

}  // namespace lumaret::client
