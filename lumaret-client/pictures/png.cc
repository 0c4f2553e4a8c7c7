#include "lumaret-client/pictures/png.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <png.h>

namespace lumaret::client {
namespace {

// libpng reports a fatal error through on_error, which jumps back to the
// setjmp of the call that failed; nothing with a destructor lives between
// the two, so each call into the library sits in a small function of its own.
struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  bool truncated = false;
  char message[256] = "";

  ~Reader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

void on_error(png_structp png, png_const_charp message) {
  auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, std::size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (reader->bytes.size() - reader->at < length) {
    reader->truncated = true;
    png_error(png, "the file ends early");
  }
  std::memcpy(out, reader->bytes.data() + reader->at, length);
  reader->at += length;
}

// Text, colour profiles and suggested palettes are of no use here; skipping
// them skips their decompression too.
constexpr png_byte kSkipped[] = {'t', 'E', 'X', 't', 'z', 'T', 'X', 't', 'i', 'T', 'X', 't',
                                 'i', 'C', 'C', 'P', 's', 'P', 'L', 'T'};

bool read_info(Reader& reader) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_set_read_fn(reader.png, &reader, on_read);
  // The client's own limit applies (check_picture_size), not libpng's
  // default of a million pixels a side.
  png_set_user_limits(reader.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, kSkipped, sizeof kSkipped / 4);
  png_read_info(reader.png, reader.info);
  return true;
}

// 8-bit RGB or RGBA, whatever the file stores; the number of passes.
bool set_output(Reader& reader, int& passes) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_set_expand(reader.png);  // palettes, grey below 8 bits, a transparent colour as alpha
  png_set_strip_16(reader.png);
  png_set_gray_to_rgb(reader.png);
  passes = png_set_interlace_handling(reader.png);
  png_read_update_info(reader.png, reader.info);
  return true;
}

bool read_rows(Reader& reader, std::uint8_t* pixels, std::size_t stride, std::uint32_t height, int passes) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  // An interlaced picture fills each row over several passes.
  for (int pass = 0; pass < passes; ++pass)
    for (std::uint32_t y = 0; y < height; ++y) png_read_row(reader.png, pixels + y * stride, nullptr);
  return true;
}

// The chunks after the picture data, where an eXIf chunk may also be; a
// file cut short there lost nothing the client uses.
void read_end(Reader& reader) {
  if (setjmp(png_jmpbuf(reader.png))) return;
  png_read_end(reader.png, reader.info);
}

Error failure(const Reader& reader) {
  if (reader.truncated) return Error("truncated PNG: the file ends before the picture does");
  return Error(fmt::format("broken PNG: {}", reader.message));
}

std::uint32_t big_endian(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Deflate writes at best 258 bytes in two bits (1032 to 1): a file smaller
// than its rows' data over that has lost them, whatever its header claims,
// and is refused before their memory is taken.
bool too_short(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height) {
  static constexpr std::uint8_t kSamples[] = {1, 0, 3, 1, 2, 0, 4};  // per colour type
  const std::uint8_t depth = bytes[24], type = bytes[25];
  if (type >= sizeof kSamples || kSamples[type] == 0) return false;  // libpng names the fault
  const std::uint64_t row = (static_cast<std::uint64_t>(width) * kSamples[type] * depth + 7) / 8 + 1;
  return row * height > 1032 * static_cast<std::uint64_t>(bytes.size()) + 65536;
}

std::uint16_t orientation(const Reader& reader) {
  png_uint_32 size = 0;
  png_bytep exif = nullptr;
  if (!png_get_eXIf_1(reader.png, reader.info, &size, &exif) || !exif) return 1;
  // The chunk holds the TIFF structure alone, without the APP1 segment's header.
  std::vector<std::uint8_t> block{'E', 'x', 'i', 'f', 0, 0};
  block.insert(block.end(), exif, exif + size);
  return exif_orientation(block);
}

}  // namespace

Result<Pixels> decode_png(std::span<const std::uint8_t> bytes) {
  // The header's size, refused before libpng is even started: the signature,
  // then the IHDR chunk with width and height.
  if (bytes.size() >= 26 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
    const std::uint32_t width = big_endian(&bytes[16]), height = big_endian(&bytes[20]);
    if (auto size = check_picture_size(PictureFormat::Png, width, height); !size) return std::unexpected(size.error());
    if (too_short(bytes, width, height)) return fail("truncated PNG: the file ends before the picture does");
  }
  auto reader = std::make_unique<Reader>();
  reader->bytes = bytes;
  reader->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reader.get(), on_error, on_warning);
  if (!reader->png) return fail("broken PNG: libpng could not start");
  reader->info = png_create_info_struct(reader->png);
  if (!reader->info) return fail("broken PNG: libpng could not start");
  if (!read_info(*reader)) return std::unexpected(failure(*reader));
  const std::uint32_t width = png_get_image_width(reader->png, reader->info);
  const std::uint32_t height = png_get_image_height(reader->png, reader->info);
  if (auto size = check_picture_size(PictureFormat::Png, width, height); !size) return std::unexpected(size.error());
  int passes = 1;
  if (!set_output(*reader, passes)) return std::unexpected(failure(*reader));
  Pixels pixels;
  pixels.width = static_cast<int>(width);
  pixels.height = static_cast<int>(height);
  pixels.channels = png_get_channels(reader->png, reader->info);
  if ((pixels.channels != 3 && pixels.channels != 4) || png_get_rowbytes(reader->png, reader->info) != width * pixels.channels)
    return fail("broken PNG: {} channels after expansion", pixels.channels);
  const std::size_t stride = static_cast<std::size_t>(width) * pixels.channels;
  pixels.data.resize(stride * height);
  if (!read_rows(*reader, pixels.data.data(), stride, height, passes)) return std::unexpected(failure(*reader));
  read_end(*reader);
  pixels.orientation = orientation(*reader);
  return pixels;
}

}  // namespace lumaret::client
