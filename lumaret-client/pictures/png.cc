#include "lumaret-client/pictures/png.h"

#include <bit>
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

// Text, colour profiles and suggested palettes are of no use for showing;
// skipping them skips their decompression too. The profile comes last: an
// edit keeps it, and leaves it off the list.
constexpr png_byte kSkipped[] = {'t', 'E', 'X', 't', 'z', 'T', 'X', 't', 'i', 'T', 'X', 't',
                                 's', 'P', 'L', 'T', 'i', 'C', 'C', 'P'};

bool read_info(Reader& reader, Decode decode) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_set_read_fn(reader.png, &reader, on_read);
  // The client's own limit applies (check_picture_size), not libpng's
  // default of a million pixels a side.
  png_set_user_limits(reader.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, kSkipped,
                              sizeof kSkipped / 4 - (decode == Decode::ForEdit ? 1 : 0));
  png_read_info(reader.png, reader.info);
  return true;
}

// RGB or RGBA, whatever the file stores, at 8 bits or, with `deep`, 16
// in the machine's byte order; the number of passes.
bool set_output(Reader& reader, bool deep, int& passes) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_set_expand(reader.png);  // palettes, grey below 8 bits, a transparent colour as alpha
  if (!deep) png_set_scale_16(reader.png);  // rounded to the nearest 8-bit level
  if (deep && std::endian::native == std::endian::little) png_set_swap(reader.png);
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

// The eXIf chunk as an APP1 segment holds it; empty when there is none.
std::vector<std::uint8_t> exif_block(const Reader& reader) {
  png_uint_32 size = 0;
  png_bytep exif = nullptr;
  if (!png_get_eXIf_1(reader.png, reader.info, &size, &exif) || !exif) return {};
  // The chunk holds the TIFF structure alone, without the segment's header.
  std::vector<std::uint8_t> block{'E', 'x', 'i', 'f', 0, 0};
  block.insert(block.end(), exif, exif + size);
  return block;
}

std::vector<std::uint8_t> icc_profile(const Reader& reader) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (!png_get_iCCP(reader.png, reader.info, &name, &compression, &profile, &length) || !profile) return {};
  return rgb_profile({profile, length});
}

}  // namespace

Result<Pixels> decode_png(std::span<const std::uint8_t> bytes, Decode decode) {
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
  if (!read_info(*reader, decode)) return std::unexpected(failure(*reader));
  const std::uint32_t width = png_get_image_width(reader->png, reader->info);
  const std::uint32_t height = png_get_image_height(reader->png, reader->info);
  if (auto size = check_picture_size(PictureFormat::Png, width, height); !size) return std::unexpected(size.error());
  const bool deep = decode == Decode::ForEdit && png_get_bit_depth(reader->png, reader->info) == 16;
  const std::size_t bytes_per_sample = deep ? 2 : 1;
  int passes = 1;
  if (!set_output(*reader, deep, passes)) return std::unexpected(failure(*reader));
  Pixels pixels;
  pixels.width = static_cast<int>(width);
  pixels.height = static_cast<int>(height);
  pixels.channels = png_get_channels(reader->png, reader->info);
  const std::size_t stride = static_cast<std::size_t>(width) * pixels.channels * bytes_per_sample;
  if ((pixels.channels != 3 && pixels.channels != 4) || png_get_rowbytes(reader->png, reader->info) != stride)
    return fail("broken PNG: {} channels after expansion", pixels.channels);
  const std::size_t samples = static_cast<std::size_t>(width) * pixels.channels * height;
  if (deep) {
    pixels.deep.resize(samples);
    if (!read_rows(*reader, reinterpret_cast<std::uint8_t*>(pixels.deep.data()), stride, height, passes))
      return std::unexpected(failure(*reader));
    // The pixels to show, as a decode to 8 bits gives them.
    pixels.data.resize(samples);
    for (std::size_t i = 0; i < samples; ++i)
      pixels.data[i] = static_cast<std::uint8_t>((pixels.deep[i] * 255u + 32767u) / 65535u);
  } else {
    pixels.data.resize(samples);
    if (!read_rows(*reader, pixels.data.data(), stride, height, passes)) return std::unexpected(failure(*reader));
  }
  read_end(*reader);
  const auto exif = exif_block(*reader);
  pixels.orientation = exif.empty() ? 1 : exif_orientation(exif);
  if (decode == Decode::ForEdit) pixels.metadata = {icc_profile(*reader), exif};
  return pixels;
}

namespace {

struct Writer {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<std::uint8_t> bytes;
  char message[256] = "";

  ~Writer() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

void on_write_error(png_structp png, png_const_charp message) {
  auto* writer = static_cast<Writer*>(png_get_error_ptr(png));
  std::snprintf(writer->message, sizeof writer->message, "%s", message);
  png_longjmp(png, 1);
}

void on_write(png_structp png, png_bytep data, std::size_t length) {
  auto& bytes = static_cast<Writer*>(png_get_io_ptr(png))->bytes;
  bytes.insert(bytes.end(), data, data + length);
}

void on_flush(png_structp) {}

bool write_all(Writer& writer, const std::uint8_t* samples, int width, int height, int channels, int depth,
               const Metadata& metadata) {
  if (setjmp(png_jmpbuf(writer.png))) return false;
  png_set_write_fn(writer.png, &writer, on_write, on_flush);
  // A profile libpng does not accept is dropped with a warning, not the file.
  png_set_benign_errors(writer.png, 1);
  png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth,
               channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!metadata.icc.empty())
    png_set_iCCP(writer.png, writer.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, metadata.icc.data(),
                 static_cast<png_uint_32>(metadata.icc.size()));
  png_write_info(writer.png, writer.info);
  // Before the pixels, where readers look for it (libpng's own eXIf support
  // writes it after them). The chunk holds the TIFF structure without the
  // APP1 header.
  if (metadata.exif.size() > 6)
    png_write_chunk(writer.png, reinterpret_cast<png_const_bytep>("eXIf"), metadata.exif.data() + 6,
                    metadata.exif.size() - 6);
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(writer.png);
  const std::size_t stride = static_cast<std::size_t>(width) * channels * (depth / 8);
  for (int y = 0; y < height; ++y) png_write_row(writer.png, samples + y * stride);
  png_write_end(writer.png, writer.info);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(std::span<const std::uint8_t> samples, int width, int height, int channels,
                                             int depth, const Metadata& metadata) {
  auto writer = std::make_unique<Writer>();
  writer->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, writer.get(), on_write_error, on_warning);
  if (!writer->png) return fail("the picture could not be encoded: libpng could not start");
  writer->info = png_create_info_struct(writer->png);
  if (!writer->info) return fail("the picture could not be encoded: libpng could not start");
  if (!write_all(*writer, samples.data(), width, height, channels, depth, metadata))
    return fail("the picture could not be encoded: {}", writer->message);
  return std::move(writer->bytes);
}

}  // namespace lumaret::client
