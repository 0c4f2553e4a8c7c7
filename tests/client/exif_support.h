// Pictures as cameras and phones store them: turned or mirrored pixels and
// an EXIF orientation that says how to show them upright.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "lumaret-client/pictures/image.h"

namespace lumaret::test {

// How a camera stores the upright scene under each orientation code, in the
// words of the EXIF standard: which side of the scene the stored rows start
// from (0th row) and which side the stored columns start from (0th column).
inline client::Image stored_as(const client::Image& scene, int orientation) {
  const int W = scene.width, H = scene.height;
  const bool swapped = orientation >= 5;
  client::Image stored(swapped ? H : W, swapped ? W : H);
  for (int sy = 0; sy < stored.height; ++sy)
    for (int sx = 0; sx < stored.width; ++sx) {
      int vx = sx, vy = sy;
      switch (orientation) {
        case 2: vx = W - 1 - sx; break;                     // top, right
        case 3: vx = W - 1 - sx, vy = H - 1 - sy; break;    // bottom, right
        case 4: vy = H - 1 - sy; break;                     // bottom, left
        case 5: vx = sy, vy = sx; break;                    // left, top
        case 6: vx = W - 1 - sy, vy = sx; break;            // right, top
        case 7: vx = W - 1 - sy, vy = H - 1 - sx; break;    // right, bottom
        case 8: vx = sy, vy = H - 1 - sx; break;            // left, bottom
      }
      std::copy_n(scene.at(vx, vy), 3, stored.at(sx, sy));
    }
  return stored;
}

// An APP1 segment holding only IFD0's Orientation, written by hand in either
// byte order.
inline std::string exif_segment(int orientation, bool big_endian) {
  std::string tiff = big_endian ? std::string("MM\0\x2a\0\0\0\x08", 8) : std::string("II\x2a\0\x08\0\0\0", 8);
  const auto u16 = [&](int v) {
    const char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v & 0xff);
    tiff += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  };
  const auto u32 = [&](int v) {
    if (big_endian) u16(v >> 16), u16(v & 0xffff);
    else u16(v & 0xffff), u16(v >> 16);
  };
  u16(1);                                          // one entry
  u16(0x0112), u16(3), u32(1), u16(orientation), u16(0);  // Orientation, SHORT, 1 value
  u32(0);                                          // no next IFD
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = body.size() + 2;
  return std::string("\xff\xe1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length & 0xff) + body;
}

inline void write_jpeg(const client::Image& image, const std::filesystem::path& path, const std::string& app1) {
  std::string bytes;
  stbi_write_jpg_to_func([](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size); },
                         &bytes, image.width, image.height, 3, image.pixels.data(), 95);
  ASSERT_GT(bytes.size(), 2u);
  bytes.insert(2, app1);  // right after the start-of-image marker
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace lumaret::test
