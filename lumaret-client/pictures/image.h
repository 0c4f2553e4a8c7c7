// Pictures as the client handles them: 8-bit RGB, 16-bit RGB and 8-bit
// single-channel maps, turned upright, written to image files, resized, and drawn on.
// Reading them is picture.h's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lumaret-client/output_file.h"
#include "lumaret-core/result.h"

namespace lumaret::client {

struct Rgb {
  std::uint8_t r, g, b;
};

// Rows top to bottom, R, G, B interleaved: the helpers' RGB buffer.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 3

  Image() = default;
  Image(int w, int h, Rgb fill = {0, 0, 0});
  std::uint8_t* at(int x, int y) { return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
  const std::uint8_t* at(int x, int y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  }
};

// One byte per pixel, rows top to bottom: masks, depth and class maps.
struct Gray {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width × height

  Gray() = default;
  Gray(int w, int h, std::uint8_t fill = 0) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
  std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// 16 bits a sample, R, G, B interleaved, rows top to bottom: a photo's own
// samples when its file stored 16 bits.
struct Deep {
  int width = 0;
  int height = 0;
  std::vector<std::uint16_t> samples;  // width × height × 3
};

Status write_png(const Image& image, const std::string& path, Existing existing = Existing::Replace);
Status write_png(const Gray& map, const std::string& path);

// The format an output file name asks for by its extension (any case):
// .png, .jpg or .jpeg. Anything else is refused with a message naming them.
enum class Format { Png, Jpeg };
Result<Format> output_format(const std::string& path);

// The JPEG quality the client writes at unless told otherwise (1 to 100).
// With no chroma subsampling, a photo decoded and written again at it moves
// by a few levels at most.
inline constexpr int kJpegQuality = 98;

// Writes PNG or JPEG (at `quality`) as output_format says.
Status write_image(const Image& image, const std::string& path, int quality = kJpegQuality);
Status write_image(const Gray& map, const std::string& path);

// EXIF orientation codes: 1 is upright as stored; 2 to 8 are the mirrored
// and turned layouts. The pixels turned so that a picture stored with
// `orientation` shows upright; codes outside 2 to 8 leave it as it is.
Image upright(const Image& image, std::uint16_t orientation);
Gray upright(const Gray& map, std::uint16_t orientation);
Deep upright(const Deep& deep, std::uint16_t orientation);

// Resized to exactly w × h (aspect ratio not kept), with a Mitchell filter.
// (The library's triangle filter asserts on some reduction ratios, 256 → 200
// among them.)
Image resize(const Image& image, int w, int h);
Gray resize(const Gray& map, int w, int h);
Deep resize(const Deep& deep, int w, int h);

// The picture scaled to fit a side × side square, at its top-left corner,
// the rest black. `scale` is side / the longer side: a point of the square
// divided by it is a point of the picture.
struct Letterbox {
  Image square;
  double scale = 1;
  // The exact factors of the scaled picture, whose sides were rounded to
  // whole pixels: what maps the square's points back without drift.
  double scale_x = 1, scale_y = 1;
};
Letterbox letterbox(const Image& image, int side);

// Drawing; everything is clipped at the picture's edges.
void draw_rect(Image& image, double x, double y, double w, double h, int thickness, Rgb colour);
void draw_disc(Image& image, double cx, double cy, double radius, Rgb colour);
// Text in a small built-in font, `scale` pixels per font pixel, on a dark band.
void draw_label(Image& image, int x, int y, std::string_view text, int scale, Rgb colour);
// The width and height of the band draw_label draws for `text`.
struct LabelSize {
  int width = 0;
  int height = 0;
};
LabelSize label_size(std::string_view text, int scale);
// Blends `colour` over the pixels where `mask` (same size) is set, by
// mask / 255 × opacity, and outlines the mask's edge at half-way.
void overlay(Image& image, const Gray& mask, Rgb colour, double opacity);

}  // namespace lumaret::client
