/*
 * Blends edits into a photo and encodes it for writing. A photo may hold its pixels at two depths,
 * and blend changes both, since write_photo picks only one of them: the 16-bit samples for a PNG
 * when there are any, else the 8-bit image.
 */
#include "lumaret-client/pictures/photo.h"

#include <cmath>
#include <span>

#include "lumaret-client/pictures/jpeg.h"
#include "lumaret-client/output_file.h"
#include "lumaret-client/pictures/png.h"

namespace lumaret::client {

void blend(Photo& photo, int x, int y, const std::uint8_t* rgb, double weight) {
  if (weight <= 0) return;
  std::uint8_t* p = photo.image.at(x, y);
  for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(p[c] + (rgb[c] - p[c]) * weight));
  if (!photo.has_deep()) return;
  std::uint16_t* d = &photo.deep.samples[(static_cast<std::size_t>(y) * photo.deep.width + x) * 3];
  // The factor 257 maps 0..255 exactly onto 0..65535 (255 × 257 = 65535). Blending 200 over 100 at
  // weight 0.25 gives 125 above, and here 25700 becomes 32125, which is 125 × 257.
  for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint16_t>(std::lround(d[c] + (rgb[c] * 257.0 - d[c]) * weight));
}

Result<int> jpeg_quality(const Args& args) {
  auto quality = args.whole(kQualityOption.name, kJpegQuality, 1, 100);
  if (!quality) return std::unexpected(quality.error());
  return static_cast<int>(*quality);
}

Status write_photo(const Photo& photo, const std::string& path, int quality) {
  auto format = output_format(path);
  if (!format) return std::unexpected(format.error());
  const int w = photo.image.width, h = photo.image.height;
  // The pixels are already upright, so the stored orientation must be reset or viewers would turn
  // them again.
  const Metadata kept{photo.metadata.icc, upright_exif(photo.metadata.exif, w, h)};
  Result<std::vector<std::uint8_t>> bytes;
  if (*format == Format::Jpeg)
    bytes = encode_jpeg(photo.image.pixels, w, h, 3, quality, kept);
  else if (photo.has_deep())
    bytes = encode_png({reinterpret_cast<const std::uint8_t*>(photo.deep.samples.data()), photo.deep.samples.size() * 2},
                       w, h, 3, 16, kept);
  else
    bytes = encode_png(photo.image.pixels, w, h, 3, 8, kept);
  if (!bytes) return fail(std::move(bytes.error()).context("writing " + path));
  return write_file_whole(path, *bytes);
}

}  // namespace lumaret::client
