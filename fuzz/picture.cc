// The client's picture reader on bytes from anywhere: sniffed under one of a
// few names (the first byte picks it), decoded by the one decoder of its
// format with its EXIF orientation, and turned upright as a picture and as a
// mask. Whatever comes back must be a picture of sane size within the limit.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "lumaret-client/pictures/picture.h"
#include "lumaret-client/pictures/picture_format.h"

namespace client = lumaret::client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kNames[] = {"photo.jpg", "photo.tga", "photo.dng", "photo"};
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const auto exif = client::exif_orientation(bytes);
  if (exif < 1 || exif > 8) std::abort();

  const auto format = client::sniff(bytes.first(std::min(bytes.size(), client::kSniffBytes)), kNames[data[0] % 4]);
  if (!client::client_reads(format)) return 0;
  auto pixels = client::decode_picture(bytes, format);
  if (!pixels) {
    if (pixels.error().message().empty()) std::abort();
    return 0;
  }
  const std::uint64_t w = static_cast<std::uint64_t>(pixels->width), h = static_cast<std::uint64_t>(pixels->height);
  if (pixels->width <= 0 || pixels->height <= 0 || w * h > client::kMaxPixels) std::abort();
  if (pixels->channels != 3 && pixels->channels != 4) std::abort();
  if (pixels->data.size() != w * h * static_cast<std::uint64_t>(pixels->channels)) std::abort();
  if (pixels->orientation < 1 || pixels->orientation > 8) std::abort();

  const bool swapped = pixels->orientation >= 5;
  const client::Gray mask = client::upright_mask(*pixels);
  const client::Image image = client::upright_picture(std::move(*pixels));
  const auto upright_w = static_cast<int>(swapped ? h : w), upright_h = static_cast<int>(swapped ? w : h);
  if (image.width != upright_w || image.height != upright_h || image.pixels.size() != w * h * 3) std::abort();
  if (mask.width != upright_w || mask.height != upright_h || mask.pixels.size() != w * h) std::abort();
  return 0;
}
