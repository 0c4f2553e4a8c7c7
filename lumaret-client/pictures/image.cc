/*
 * Turns, encodes, resizes and draws on pictures held in memory as tightly packed rows. Each
 * overload of upright passes its pixels to one byte-wise turn, which asks stored_pixel where every
 * output pixel comes from. The PNG and JPEG writers meet in write_encoded, which encodes in memory
 * first and then hands the bytes to write_file_whole. The drawing functions change the caller's
 * picture in place and end in put, the one place that blends a colour and drops points outside the
 * picture.
 */
#include "lumaret-client/pictures/image.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_easy_font.h>
#pragma GCC diagnostic pop
#include <stb_image_resize.h>

#include "lumaret-client/pictures/jpeg.h"
#include "lumaret-client/output_file.h"
#include "lumaret-client/pictures/png.h"

namespace lumaret::client {
namespace {

// Output (x, y) of a picture stored with `orientation` takes the stored
// pixel this returns; `w` and `h` are the stored size.
struct Source {
  int x, y;
};
// Works backwards, from output to source, so each output pixel is filled exactly once. For a
// stored 3 × 2 picture with orientation 6 the output is 2 × 3, and its top-left pixel (0, 0) takes
// stored (0, 1), the bottom-left one, as a clockwise turn needs.
Source stored_pixel(int x, int y, int w, int h, std::uint16_t orientation) {
  switch (orientation) {
    case 2: return {w - 1 - x, y};          // mirrored left to right
    case 3: return {w - 1 - x, h - 1 - y};  // upside down
    case 4: return {x, h - 1 - y};          // mirrored top to bottom
    case 5: return {y, x};                  // mirrored along the main diagonal
    case 6: return {y, h - 1 - x};          // to be turned a quarter clockwise
    case 7: return {w - 1 - y, h - 1 - x};  // mirrored along the other diagonal
    case 8: return {w - 1 - y, x};          // to be turned a quarter anticlockwise
    default: return {x, y};
  }
}

// `pixels` of w × h with `channels` bytes each, turned upright; w and h
// become the upright size.
std::vector<std::uint8_t> turn(const std::uint8_t* pixels, int& w, int& h, int channels, std::uint16_t orientation) {
  const std::size_t count = static_cast<std::size_t>(w) * h * channels;
  // Codes that need no turn give a plain copy and leave w and h as they were.
  if (orientation < 2 || orientation > 8) return std::vector<std::uint8_t>(pixels, pixels + count);
  // Codes 5 to 8 exchange rows and columns, so the output is h wide and w high; the byte count
  // stays the same.
  const bool swapped = orientation >= 5;
  const int out_w = swapped ? h : w, out_h = swapped ? w : h;
  std::vector<std::uint8_t> out(count);
  for (int y = 0; y < out_h; ++y)
    for (int x = 0; x < out_w; ++x) {
      const Source s = stored_pixel(x, y, w, h, orientation);
      std::memcpy(out.data() + (static_cast<std::size_t>(y) * out_w + x) * channels,
                  pixels + (static_cast<std::size_t>(s.y) * w + s.x) * channels, channels);
    }
  // Set only after the loop, because stored_pixel and the source offset need the stored size until
  // the last pixel is copied.
  w = out_w;
  h = out_h;
  return out;
}

}  // namespace

// The size is copied first because turn reads the stored size from out.width and out.height and
// leaves the upright size in them.
Image upright(const Image& image, std::uint16_t orientation) {
  Image out;
  out.width = image.width;
  out.height = image.height;
  out.pixels = turn(image.pixels.data(), out.width, out.height, 3, orientation);
  return out;
}

Gray upright(const Gray& map, std::uint16_t orientation) {
  Gray out;
  out.width = map.width;
  out.height = map.height;
  out.pixels = turn(map.pixels.data(), out.width, out.height, 1, orientation);
  return out;
}

Deep upright(const Deep& deep, std::uint16_t orientation) {
  Deep out;
  out.width = deep.width;
  out.height = deep.height;
  // Each sample's two bytes move together, as a pixel of six bytes.
  const auto turned = turn(reinterpret_cast<const std::uint8_t*>(deep.samples.data()), out.width, out.height, 6, orientation);
  out.samples.resize(deep.samples.size());
  // turned holds width × height × 6 bytes, so this fits only while samples holds exactly width ×
  // height × 3 values.
  std::memcpy(out.samples.data(), turned.data(), turned.size());
  return out;
}

Image::Image(int w, int h, Rgb fill) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 3) {
  for (std::size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = fill.r;
    pixels[i + 1] = fill.g;
    pixels[i + 2] = fill.b;
  }
}

namespace {

// An encoding failure returns before the target is touched, so a file already there survives. The
// empty metadata means no EXIF block or profile goes into a JPEG, and `quality` has no effect on a
// PNG.
Status write_encoded(const std::string& path, Format format, int w, int h, int channels, const std::uint8_t* pixels,
                     int quality, Existing existing = Existing::Replace) {
  const std::span<const std::uint8_t> samples(pixels, static_cast<std::size_t>(w) * h * channels);
  auto bytes = format == Format::Jpeg ? encode_jpeg(samples, w, h, channels, quality, {})
                                      : encode_png(samples, w, h, channels, 8, {});
  if (!bytes) return fail(std::move(bytes.error()).context("writing " + path));
  return write_file_whole(path, *bytes, existing);
}

}  // namespace

Status write_png(const Image& image, const std::string& path, Existing existing) {
  return write_encoded(path, Format::Png, image.width, image.height, 3, image.pixels.data(), kJpegQuality, existing);
}

Status write_png(const Gray& map, const std::string& path) {
  return write_encoded(path, Format::Png, map.width, map.height, 1, map.pixels.data(), kJpegQuality);
}

// Only the last extension counts, dot included: "a.jpg.PNG" is a PNG. A file named just ".png" has
// no extension by the standard library's rules and is refused.
Result<Format> output_format(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // std::tolower is undefined for negative values, which a plain char can hold for bytes outside
  // ASCII.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".png") return Format::Png;
  if (extension == ".jpg" || extension == ".jpeg") return Format::Jpeg;
  return fail("{}: an output file name must end in .png, .jpg or .jpeg", path);
}

// The name is checked first, so a bad extension fails before any encoding is done.
Status write_image(const Image& image, const std::string& path, int quality) {
  auto format = output_format(path);
  if (!format) return std::unexpected(format.error());
  return write_encoded(path, *format, image.width, image.height, 3, image.pixels.data(), quality);
}

Status write_image(const Gray& map, const std::string& path) {
  auto format = output_format(path);
  if (!format) return std::unexpected(format.error());
  return write_encoded(path, *format, map.width, map.height, 1, map.pixels.data(), kJpegQuality);
}

Image resize(const Image& image, int w, int h) {
  Image out(w, h);
  if (image.width == w && image.height == h) return image;
  // The zero strides mean rows without padding. The sRGB setting filters in linear light, so fine
  // bright and dark detail keeps its brightness when averaged.
  stbir_resize_uint8_generic(image.pixels.data(), image.width, image.height, 0, out.pixels.data(), w, h, 0, 3,
                             STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_MITCHELL,
                             STBIR_COLORSPACE_SRGB, nullptr);
  return out;
}

Gray resize(const Gray& map, int w, int h) {
  Gray out(w, h);
  if (map.width == w && map.height == h) return map;
  // Map values are quantities and not light, so they are filtered as they are, without the sRGB
  // curve.
  stbir_resize_uint8_generic(map.pixels.data(), map.width, map.height, 0, out.pixels.data(), w, h, 0, 1,
                             STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_MITCHELL,
                             STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

Deep resize(const Deep& deep, int w, int h) {
  if (deep.width == w && deep.height == h) return deep;
  Deep out{w, h, std::vector<std::uint16_t>(static_cast<std::size_t>(w) * h * 3)};
  stbir_resize_uint16_generic(deep.samples.data(), deep.width, deep.height, 0, out.samples.data(), w, h, 0, 3,
                              STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_MITCHELL,
                              STBIR_COLORSPACE_SRGB, nullptr);
  return out;
}

// Both sides of the picture must be above zero, as they divide here. For 1000 × 333 into 640,
// scale is 0.64 and the height 213.12 rounds to 213, so scale_y is 213 / 333, about 0.6396, and
// differs slightly from scale.
Letterbox letterbox(const Image& image, int side) {
  const int longer = std::max(image.width, image.height);
  const double scale = static_cast<double>(side) / longer;
  // The lower bound keeps a very thin picture visible: 2000 × 1 into 640 would round to a height
  // of 0.
  const int w = std::clamp(static_cast<int>(std::lround(image.width * scale)), 1, side);
  const int h = std::clamp(static_cast<int>(std::lround(image.height * scale)), 1, side);
  const Image scaled = resize(image, w, h);
  Letterbox box{Image(side, side), scale, static_cast<double>(w) / image.width, static_cast<double>(h) / image.height};
  // Copied row by row because the square's rows are `side` pixels long and the scaled picture's
  // only w.
  for (int y = 0; y < h; ++y) std::memcpy(box.square.at(0, y), scaled.at(0, y), static_cast<std::size_t>(w) * 3);
  return box;
}

namespace {

// Moves each channel towards `colour` by `alpha`, which must lie in 0 to 1 for the result to fit a
// byte: 100 towards 200 at 0.6 gives 160.
void put(Image& image, int x, int y, Rgb colour, double alpha = 1) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
  std::uint8_t* p = image.at(x, y);
  const std::uint8_t c[3] = {colour.r, colour.g, colour.b};
  for (int i = 0; i < 3; ++i) p[i] = static_cast<std::uint8_t>(std::lround(p[i] + (c[i] - p[i]) * alpha));
}

// x1 and y1 are exclusive. Clipping before the loops keeps a rectangle far larger than the picture
// cheap, and one wholly outside or reversed draws nothing.
void fill_rect(Image& image, int x0, int y0, int x1, int y1, Rgb colour, double alpha = 1) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, image.width);
  y1 = std::min(y1, image.height);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) put(image, x, y, colour, alpha);
}

}  // namespace

void draw_rect(Image& image, double x, double y, double w, double h, int thickness, Rgb colour) {
  const int x0 = static_cast<int>(std::lround(x)), y0 = static_cast<int>(std::lround(y));
  const int x1 = static_cast<int>(std::lround(x + w)), y1 = static_cast<int>(std::lround(y + h));
  // Each side is a bar centred on its line, the halves rounded so that they add up to t: with t =
  // 3 a line at 10 covers 9 to 11. The bars overlap at the corners, which is harmless because they
  // are opaque.
  const int t = std::max(thickness, 1);
  fill_rect(image, x0 - t / 2, y0 - t / 2, x1 + (t + 1) / 2, y0 + (t + 1) / 2, colour);
  fill_rect(image, x0 - t / 2, y1 - t / 2, x1 + (t + 1) / 2, y1 + (t + 1) / 2, colour);
  fill_rect(image, x0 - t / 2, y0 - t / 2, x0 + (t + 1) / 2, y1 + (t + 1) / 2, colour);
  fill_rect(image, x1 - t / 2, y0 - t / 2, x1 + (t + 1) / 2, y1 + (t + 1) / 2, colour);
}

void draw_disc(Image& image, double cx, double cy, double radius, Rgb colour) {
  const int x0 = static_cast<int>(std::floor(cx - radius)), x1 = static_cast<int>(std::ceil(cx + radius));
  const int y0 = static_cast<int>(std::floor(cy - radius)), y1 = static_cast<int>(std::ceil(cy + radius));
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      // Distances are measured from the pixel's centre, half a pixel in from its corner. With
      // radius 3, a centre up to 2.5 away is covered fully, one at 3 by half and one at 3.5 not at
      // all.
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      // One pixel of soft edge keeps small dots round.
      const double cover = std::clamp(radius + 0.5 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
      if (cover > 0) put(image, x, y, colour, cover);
    }
}

LabelSize label_size(std::string_view text, int scale) {
  // The font functions take a writable, zero-terminated char pointer, which a string_view can't
  // give.
  std::string copy(text);
  // Two font pixels of margin on each side; draw_label must use the same value for its text to sit
  // centred in the band. At scale 3, text 20 font pixels wide gives 60 + 2 × 6 = 72.
  const int pad = 2 * scale;
  return {stb_easy_font_width(copy.data()) * scale + 2 * pad, stb_easy_font_height(copy.data()) * scale + 2 * pad};
}

void draw_label(Image& image, int x, int y, std::string_view text, int scale, Rgb colour) {
  std::string copy(text);
  const LabelSize band = label_size(text, scale);
  const int pad = 2 * scale;
  fill_rect(image, x, y, x + band.width, y + band.height, {0, 0, 0}, 0.6);
  // The font gives quads of four vertices, 16 bytes each (x, y, z, colour).
  std::vector<char> quads(copy.size() * 300 + 64);
  const int count = stb_easy_font_print(0, 0, copy.data(), nullptr, quads.data(), static_cast<int>(quads.size()));
  for (int q = 0; q < count; ++q) {
    const float* v = reinterpret_cast<const float*>(quads.data() + q * 64);
    // A vertex is four floats long, so v[0] and v[1] are the first corner and v[8] and v[9] the
    // third, diagonally opposite: enough for an upright rectangle.
    const float qx0 = v[0], qy0 = v[1], qx1 = v[8], qy1 = v[9];
    fill_rect(image, x + pad + static_cast<int>(qx0 * scale), y + pad + static_cast<int>(qy0 * scale),
              x + pad + static_cast<int>(qx1 * scale), y + pad + static_cast<int>(qy1 * scale), colour);
  }
}

void overlay(Image& image, const Gray& mask, Rgb colour, double opacity) {
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const int m = mask.at(x, y);
      const bool inside = m >= 128;
      // An edge pixel is itself inside and has a neighbour outside, left, right, above or below.
      // The outline thus lies within the mask, and a mask running off the picture gets none along
      // the border.
      const bool edge = inside && ((x > 0 && mask.at(x - 1, y) < 128) || (x + 1 < image.width && mask.at(x + 1, y) < 128) ||
                                   (y > 0 && mask.at(x, y - 1) < 128) || (y + 1 < image.height && mask.at(x, y + 1) < 128));
      // The outline is opaque whatever `opacity` says. Elsewhere the tint follows the mask, even
      // below half-way: 64 at opacity 0.5 blends about 0.125 of the colour.
      if (edge) put(image, x, y, colour);
      else if (m > 0) put(image, x, y, colour, m / 255.0 * opacity);
    }
}

}  // namespace lumaret::client
