#include "lumaret-client/pictures/picture.h"

#include <climits>
#include <memory>

#include <stb_image.h>

#include "lumaret-client/pictures/jpeg.h"
#include "lumaret-client/pictures/png.h"
#include "lumaret-client/platform/raw_orientation.h"

namespace lumaret::client {
namespace {

struct StbFree {
  void operator()(unsigned char* data) const { stbi_image_free(data); }
};

// The most pixels one byte of each format can carry: uncompressed BMP (stb
// reads no RLE) one bit a pixel at best, PGM/PPM a byte, a TGA run 128
// pixels in two bytes or more, a GIF code at most 4096 pixels in three bits
// or more. A file shorter than its header's size needs has lost its pixels;
// refusing it spares the decoder filling them in, which stb does.
std::uint64_t pixels_per_byte(PictureFormat format) {
  switch (format) {
    case PictureFormat::Bmp: return 8;
    case PictureFormat::Pnm: return 1;
    case PictureFormat::Tga: return 64;
    default: return 4096 * 8 / 3;
  }
}

// stb_image finds the format itself; the sniffed signatures and its own
// tests agree, so it runs the decoder of the format sniffed.
Result<Pixels> decode_stb(std::span<const std::uint8_t> bytes, PictureFormat format) {
  if (bytes.size() > INT_MAX) return fail("the {} file is larger than the client reads", format_name(format));
  const int length = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), length, &w, &h, &channels))
    return fail("broken {}: {}", format_name(format), stbi_failure_reason());
  if (auto size = check_picture_size(format, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)); !size)
    return std::unexpected(size.error());
  if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > pixels_per_byte(format) * bytes.size() + 65536)
    return fail("truncated {}: the file ends before the picture does", format_name(format));
  const int wanted = channels == 2 || channels == 4 ? 4 : 3;
  std::unique_ptr<unsigned char, StbFree> data(stbi_load_from_memory(bytes.data(), length, &w, &h, &channels, wanted));
  if (!data) return fail("broken {}: {}", format_name(format), stbi_failure_reason());
  if (auto size = check_picture_size(format, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)); !size)
    return std::unexpected(size.error());
  Pixels pixels;
  pixels.width = w;
  pixels.height = h;
  pixels.channels = wanted;
  pixels.data.assign(data.get(), data.get() + static_cast<std::size_t>(w) * h * wanted);
  return pixels;
}

// The ordinary picture in `file`, opened from `path`, decoded as stored.
Result<Pixels> decode_file(const PictureFile& file, const std::string& path, Decode decode = Decode::ForShow) {
  // Without the RAW helper, a TIFF under any name is taken for a plain one.
  const bool tiff = file.format == PictureFormat::RawCandidate && tiff_signature(file.head);
  auto pixels = decode_picture(file.bytes, tiff ? PictureFormat::Tiff : file.format, decode);
  if (!pixels) return fail(std::move(pixels.error()).context("reading " + path));
  return pixels;
}

Result<Pixels> read_pixels(const std::string& path) {
  auto file = open_picture(path);
  if (!file) return std::unexpected(file.error());
  return decode_file(*file, path);
}

}  // namespace

Result<Pixels> decode_picture(std::span<const std::uint8_t> bytes, PictureFormat format, Decode decode) {
  switch (format) {
    case PictureFormat::Jpeg: return decode_jpeg(bytes, decode);
    case PictureFormat::Png: return decode_png(bytes, decode);
    case PictureFormat::Gif:
    case PictureFormat::Bmp:
    case PictureFormat::Pnm:
    case PictureFormat::Tga: return decode_stb(bytes, format);
    default: return std::unexpected(refusal(format));
  }
}

Image upright_picture(Pixels pixels) {
  pixels.deep.clear();
  Image image;
  image.width = pixels.width;
  image.height = pixels.height;
  if (pixels.channels == 4) {
    // In place: each write lands at or before the read it follows.
    const std::size_t count = static_cast<std::size_t>(pixels.width) * pixels.height;
    for (std::size_t i = 0; i < count; ++i)
      for (int c = 0; c < 3; ++c) pixels.data[i * 3 + c] = pixels.data[i * 4 + c];
    pixels.data.resize(count * 3);
  }
  image.pixels = std::move(pixels.data);
  if (pixels.orientation == 1) return image;
  return upright(image, pixels.orientation);
}

Gray upright_mask(const Pixels& pixels) {
  const std::size_t count = static_cast<std::size_t>(pixels.width) * pixels.height;
  const int n = pixels.channels;
  bool alpha = false;
  if (n == 4)
    for (std::size_t i = 0; i < count && !alpha; ++i) alpha = pixels.data[i * 4 + 3] != 255;
  Gray mask(pixels.width, pixels.height);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = pixels.data.data() + i * n;
    mask.pixels[i] = alpha ? p[3] : static_cast<std::uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000);
  }
  if (pixels.orientation == 1) return mask;
  return upright(mask, pixels.orientation);
}

Result<Image> read_image(const std::string& path) {
  auto pixels = read_pixels(path);
  if (!pixels) return std::unexpected(pixels.error());
  return upright_picture(std::move(*pixels));
}

Result<Gray> read_mask(const std::string& path) {
  auto file = open_picture(path);
  if (!file) return std::unexpected(file.error());
  // Told as what it is, rather than as the plain TIFF it would pass for here.
  if (file->format == PictureFormat::RawCandidate) {
    const bool tiff = tiff_signature(file->head);
    const char* raw = platform::raw_full_size(path) ? "is" : tiff && !plain_tiff_picture(path) ? "looks like" : nullptr;
    if (raw) return fail("{} {} a camera RAW file; a mask must be a picture ({})", path, raw, readable_formats());
  }
  auto pixels = decode_file(*file, path);
  if (!pixels) return std::unexpected(pixels.error());
  return upright_mask(*pixels);
}

Result<std::optional<Image>> read_if_picture(const std::string& path) {
  auto file = open_picture(path);
  if (!file) return std::unexpected(file.error());
  if (file->format == PictureFormat::RawCandidate) return std::nullopt;
  auto pixels = decode_file(*file, path);
  if (!pixels) return std::unexpected(pixels.error());
  return upright_picture(std::move(*pixels));
}

Result<std::optional<Photo>> read_photo_if_picture(const std::string& path) {
  auto file = open_picture(path);
  if (!file) return std::unexpected(file.error());
  if (file->format == PictureFormat::RawCandidate) return std::nullopt;
  Photo photo;
  auto pixels = decode_file(*file, path, Decode::ForEdit);
  if (!pixels) return std::unexpected(pixels.error());
  photo.metadata = std::move(pixels->metadata);
  if (!pixels->deep.empty()) {
    // RGB of the RGB or RGBA samples, turned as the 8-bit pixels are.
    const std::size_t count = static_cast<std::size_t>(pixels->width) * pixels->height;
    const int n = pixels->channels;
    Deep deep{pixels->width, pixels->height, std::vector<std::uint16_t>(count * 3)};
    for (std::size_t i = 0; i < count; ++i)
      for (int c = 0; c < 3; ++c) deep.samples[i * 3 + c] = pixels->deep[i * n + c];
    photo.deep = upright(deep, pixels->orientation);
  }
  photo.image = upright_picture(std::move(*pixels));
  return photo;
}

}  // namespace lumaret::client
