// LibRaw reads the orientation and size from the file's header without
// decoding it; why a file cannot be read, by decoding it.
#include <libraw/libraw.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "lumaret-client/platform/raw_orientation.h"

namespace lumaret::client::platform {

std::uint16_t raw_orientation(const std::string& path) {
  // LibRaw's own codes: bit 4 swaps the axes, bit 2 mirrors the rows, bit 1
  // the columns (5 is a quarter turn anticlockwise, 6 clockwise).
  static constexpr std::array<std::uint16_t, 8> kExif{1, 2, 4, 3, 5, 8, 6, 7};
  auto raw = std::make_unique<LibRaw>(0);
  if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS) return 1;
  const int flip = raw->imgdata.sizes.flip;
  return flip >= 0 && flip < 8 ? kExif[static_cast<std::size_t>(flip)] : 1;
}

std::optional<RawSize> raw_full_size(const std::string& path) {
  auto raw = std::make_unique<LibRaw>(0);
  if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS) return std::nullopt;
  const auto& sizes = raw->imgdata.sizes;
  double width = sizes.width, height = sizes.height;
  // The RAW helper's LibRaw backend stretches non-square pixels the same way.
  if (sizes.pixel_aspect > 0 && sizes.pixel_aspect < 1) height = std::round(height / sizes.pixel_aspect);
  if (sizes.pixel_aspect > 1) width = std::round(width * sizes.pixel_aspect);
  if (!(width > 0 && height > 0)) return std::nullopt;
  return RawSize{static_cast<int>(width), static_cast<int>(height)};
}

std::optional<std::string> raw_read_failure(const std::string& path) {
  auto raw = std::make_unique<LibRaw>(0);
  // LibRaw prints a damaged file's data errors itself unless told otherwise;
  // the status says enough.
  raw->set_dataerror_handler([](void*, const char*, int) {}, nullptr);
  int status = raw->open_file(path.c_str());
  if (status == LIBRAW_SUCCESS) status = raw->unpack();
  if (status == LIBRAW_SUCCESS) return std::nullopt;
  return std::string("LibRaw: ") + libraw_strerror(status);
}

}  // namespace lumaret::client::platform
