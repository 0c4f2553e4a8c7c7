#include "lumaret-client/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <libexif/exif-data.h>

namespace lumaret::client {
namespace {

// The library reports a fatal error by calling error_exit, which must not
// return: it jumps back to the setjmp of the call that failed. Nothing with
// a destructor lives between the two.
struct Decoder {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  std::jmp_buf back{};
  char message[JMSG_LENGTH_MAX] = "";
};

void on_error(j_common_ptr info) {
  auto* decoder = reinterpret_cast<Decoder*>(info->client_data);
  info->err->format_message(info, decoder->message);
  std::longjmp(decoder->back, 1);
}

void on_warning(j_common_ptr, int) {}  // corrupt data decodes as far as it goes, as stb does

// A progressive JPEG keeps every coefficient in memory; a hostile header
// could ask for gigabytes.
constexpr long kMaxLibraryMemory = 512L << 20;

bool read_header(Decoder& decoder, std::FILE* file) {
  if (setjmp(decoder.back)) return false;
  jpeg_create_decompress(&decoder.info);
  decoder.info.mem->max_memory_to_use = kMaxLibraryMemory;
  jpeg_stdio_src(&decoder.info, file);
  jpeg_save_markers(&decoder.info, JPEG_APP0 + 1, 0xFFFF);  // EXIF
  jpeg_read_header(&decoder.info, TRUE);
  return true;
}

// The EXIF orientation code in the APP1 segments the header kept; 1
// (upright as stored) when there is none or it cannot be read.
int exif_orientation(const jpeg_decompress_struct& info) {
  int orientation = 1;
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1) continue;
    ExifData* data = exif_data_new_from_data(marker->data, marker->data_length);
    if (!data) continue;
    ExifEntry* entry = exif_data_get_entry(data, EXIF_TAG_ORIENTATION);
    const bool found = entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1;
    if (found) orientation = exif_get_short(entry->data, exif_data_get_byte_order(data));
    exif_data_unref(data);
    if (found) break;
  }
  return orientation;
}

bool start(Decoder& decoder, int scale) {
  if (setjmp(decoder.back)) return false;
  decoder.info.scale_num = static_cast<unsigned>(scale);
  decoder.info.scale_denom = 8;
  decoder.info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&decoder.info);
  return true;
}

bool read_rows(Decoder& decoder, std::uint8_t* pixels) {
  if (setjmp(decoder.back)) return false;
  const std::size_t stride = static_cast<std::size_t>(decoder.info.output_width) * 3;
  while (decoder.info.output_scanline < decoder.info.output_height) {
    JSAMPROW row = pixels + decoder.info.output_scanline * stride;
    jpeg_read_scanlines(&decoder.info, &row, 1);
  }
  jpeg_finish_decompress(&decoder.info);
  return true;
}

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Result<std::optional<ReducedPhoto>> read_jpeg_reduced(const std::string& path, int min_side) {
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;  // the whole-file reader says why
  unsigned char magic[3] = {};
  if (std::fread(magic, 1, 3, file.get()) != 3 || magic[0] != 0xFF || magic[1] != 0xD8 || magic[2] != 0xFF)
    return std::nullopt;
  std::rewind(file.get());

  auto decoder = std::make_unique<Decoder>();
  decoder->info.err = jpeg_std_error(&decoder->errors);
  decoder->errors.error_exit = on_error;
  decoder->errors.emit_message = on_warning;
  decoder->info.client_data = decoder.get();
  const auto failed = [&] {
    jpeg_destroy_decompress(&decoder->info);
    return fail(Error(decoder->message).context("reading " + path));
  };
  if (!read_header(*decoder, file.get())) return failed();
  const int w = static_cast<int>(decoder->info.image_width), h = static_cast<int>(decoder->info.image_height);
  const int longer = std::max(w, h);
  // CMYK and other colour spaces the library cannot turn into RGB go the
  // whole way through the general reader.
  const bool rgb_ok = decoder->info.jpeg_color_space == JCS_YCbCr || decoder->info.jpeg_color_space == JCS_GRAYSCALE ||
                      decoder->info.jpeg_color_space == JCS_RGB;
  // A picture stored turned or mirrored goes through the general reader too,
  // which turns it upright.
  if (longer <= 2 * min_side || !rgb_ok || exif_orientation(decoder->info) != 1) {
    jpeg_destroy_decompress(&decoder->info);
    return std::nullopt;
  }
  int scale = 1;
  while (scale < 8 && (static_cast<long>(longer) * scale + 7) / 8 < min_side) ++scale;
  if (!start(*decoder, scale)) return failed();
  ReducedPhoto photo;
  photo.image.width = static_cast<int>(decoder->info.output_width);
  photo.image.height = static_cast<int>(decoder->info.output_height);
  photo.image.pixels.resize(static_cast<std::size_t>(photo.image.width) * photo.image.height * 3);
  if (!read_rows(*decoder, photo.image.pixels.data())) return failed();
  jpeg_destroy_decompress(&decoder->info);
  photo.full_width = w;
  photo.full_height = h;
  photo.factor = 8.0 / scale;
  return photo;
}

}  // namespace lumaret::client
