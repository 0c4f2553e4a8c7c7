#include "lumaret-client/pictures/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

namespace lumaret::client {
namespace {

// The library reports a fatal error by calling error_exit, which must not
// return: it jumps back to the setjmp of the call that failed. Nothing with
// a destructor lives between the two, so each call into the library sits in
// a small function of its own.
struct Decoder {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf back{};
  char message[JMSG_LENGTH_MAX] = "";
  bool created = false;
  bool truncated = false;
  bool finishing = false;

  Decoder() {
    info.err = jpeg_std_error(&errors);
    info.client_data = this;
  }
  ~Decoder() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

Decoder& owner(j_common_ptr info) { return *static_cast<Decoder*>(info->client_data); }

void on_error(j_common_ptr info) {
  info->err->format_message(info, owner(info).message);
  std::longjmp(owner(info).back, 1);
}

// Corrupt data decodes as far as it goes; the end of the file before the end
// of the picture (the library would fill the rest with grey) is an error,
// except when only the end marker is missing after the last row.
void on_message(j_common_ptr info, int level) {
  Decoder& decoder = owner(info);
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF && !decoder.finishing) {
    decoder.truncated = true;
    std::longjmp(decoder.back, 1);
  }
}

// A progressive file may hold any number of scans, each a pass over every
// coefficient: a few kilobytes can cost minutes. libjpeg-turbo's own tools
// stop at 500.
constexpr int kMaxScans = 500;

void on_progress(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxScans) {
    std::snprintf(owner(info).message, sizeof owner(info).message, "more than %d scans", kMaxScans);
    std::longjmp(owner(info).back, 1);
  }
}

// A progressive JPEG keeps every coefficient in memory; a hostile header
// could ask for gigabytes.
constexpr long kMaxLibraryMemory = 512L << 20;

bool read_header(Decoder& decoder, std::span<const std::uint8_t> bytes, Decode decode = Decode::ForShow) {
  if (setjmp(decoder.back)) return false;
  decoder.errors.error_exit = on_error;
  decoder.errors.emit_message = on_message;
  jpeg_create_decompress(&decoder.info);
  decoder.created = true;
  decoder.progress.progress_monitor = on_progress;
  decoder.info.progress = &decoder.progress;
  decoder.info.mem->max_memory_to_use = kMaxLibraryMemory;
  jpeg_mem_src(&decoder.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&decoder.info, JPEG_APP0 + 1, 0xFFFF);  // EXIF
  if (decode == Decode::ForEdit) jpeg_save_markers(&decoder.info, JPEG_APP0 + 2, 0xFFFF);  // ICC
  jpeg_read_header(&decoder.info, TRUE);
  return true;
}

bool start(Decoder& decoder, int scale, J_COLOR_SPACE space) {
  if (setjmp(decoder.back)) return false;
  decoder.info.scale_num = static_cast<unsigned>(scale);
  decoder.info.scale_denom = 8;
  decoder.info.out_color_space = space;
  jpeg_start_decompress(&decoder.info);
  return true;
}

// Rows into `pixels` (RGB); CMYK rows pass through `cmyk` (one row) first.
bool read_rows(Decoder& decoder, std::uint8_t* pixels, std::uint8_t* cmyk) {
  if (setjmp(decoder.back)) return false;
  const std::size_t width = decoder.info.output_width;
  // Photoshop, the usual writer of CMYK JPEGs, stores the inks inverted
  // and marks that with its Adobe segment.
  const bool inverted = decoder.info.saw_Adobe_marker;
  while (decoder.info.output_scanline < decoder.info.output_height) {
    std::uint8_t* out = pixels + decoder.info.output_scanline * width * 3;
    JSAMPROW row = cmyk ? cmyk : out;
    jpeg_read_scanlines(&decoder.info, &row, 1);
    if (!cmyk) continue;
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* ink = cmyk + x * 4;
      const int k = inverted ? ink[3] : 255 - ink[3];
      for (int c = 0; c < 3; ++c) out[x * 3 + c] = static_cast<std::uint8_t>(((inverted ? ink[c] : 255 - ink[c]) * k + 127) / 255);
    }
  }
  decoder.finishing = true;
  jpeg_finish_decompress(&decoder.info);
  return true;
}

Error failure(const Decoder& decoder) {
  if (decoder.truncated) return Error("truncated JPEG: the file ends before the picture does");
  return Error(fmt::format("broken JPEG: {}", decoder.message));
}

// The first EXIF block in the APP1 segments the header kept.
std::span<const std::uint8_t> exif_block(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next)
    if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 && std::memcmp(marker->data, "Exif\0\0", 6) == 0)
      return {marker->data, marker->data_length};
  return {};
}

// Its orientation; 1 (upright as stored) when there is none or it cannot be
// read.
std::uint16_t orientation(const jpeg_decompress_struct& info) {
  const auto exif = exif_block(info);
  return exif.empty() ? 1 : exif_orientation(exif);
}

// The EXIF block and the RGB profile the header kept.
Metadata metadata(jpeg_decompress_struct& info) {
  Metadata kept;
  const auto exif = exif_block(info);
  kept.exif.assign(exif.begin(), exif.end());
  JOCTET* profile = nullptr;
  unsigned length = 0;
  // Reassembled from its APP2 chunks; a broken sequence is no profile.
  if (jpeg_read_icc_profile(&info, &profile, &length) && profile) {
    kept.icc = rgb_profile({profile, length});
    std::free(profile);
  }
  return kept;
}

bool cmyk(const jpeg_decompress_struct& info) {
  return info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
}

// Decodes at scale / 8 into RGB, after the header was read.
Result<Image> decode_rows(Decoder& decoder, int scale) {
  const bool inks = cmyk(decoder.info);
  if (!start(decoder, scale, inks ? JCS_CMYK : JCS_RGB)) return std::unexpected(failure(decoder));
  Image image;
  image.width = static_cast<int>(decoder.info.output_width);
  image.height = static_cast<int>(decoder.info.output_height);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  std::vector<std::uint8_t> row(inks ? static_cast<std::size_t>(image.width) * 4 : 0);
  if (!read_rows(decoder, image.pixels.data(), inks ? row.data() : nullptr)) return std::unexpected(failure(decoder));
  return image;
}

}  // namespace

Result<Pixels> decode_jpeg(std::span<const std::uint8_t> bytes, Decode decode) {
  auto decoder = std::make_unique<Decoder>();
  if (!read_header(*decoder, bytes, decode)) return std::unexpected(failure(*decoder));
  if (auto size = check_picture_size(PictureFormat::Jpeg, decoder->info.image_width, decoder->info.image_height); !size)
    return std::unexpected(size.error());
  Pixels pixels;
  // The saved segments go with the rest of the decode's memory at its end.
  pixels.orientation = orientation(decoder->info);
  if (decode == Decode::ForEdit) pixels.metadata = metadata(decoder->info);
  auto image = decode_rows(*decoder, 8);
  if (!image) return std::unexpected(image.error());
  pixels.width = image->width;
  pixels.height = image->height;
  pixels.data = std::move(image->pixels);
  return pixels;
}

Result<std::optional<ReducedPhoto>> read_jpeg_reduced(const std::string& path, int min_side) {
  auto file = open_picture(path);
  if (!file || file->format != PictureFormat::Jpeg) return std::nullopt;  // the whole-file reader says why
  const auto failed = [&](Error error) { return fail(std::move(error).context("reading " + path)); };
  auto decoder = std::make_unique<Decoder>();
  if (!read_header(*decoder, file->bytes)) return failed(failure(*decoder));
  const int w = static_cast<int>(decoder->info.image_width), h = static_cast<int>(decoder->info.image_height);
  if (auto size = check_picture_size(PictureFormat::Jpeg, decoder->info.image_width, decoder->info.image_height); !size)
    return failed(size.error());
  const int longer = std::max(w, h);
  // CMYK, and a picture stored turned or mirrored, go the whole way through
  // the general reader.
  if (longer <= 2 * min_side || cmyk(decoder->info) || orientation(decoder->info) != 1) return std::nullopt;
  int scale = 1;
  while (scale < 8 && (static_cast<long>(longer) * scale + 7) / 8 < min_side) ++scale;
  auto image = decode_rows(*decoder, scale);
  if (!image) return failed(image.error());
  ReducedPhoto photo;
  photo.image = std::move(*image);
  photo.full_width = w;
  photo.full_height = h;
  photo.factor = 8.0 / scale;
  return photo;
}

namespace {

// The library's fatal errors jump back here, as for decoding.
struct Encoder {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  std::jmp_buf back{};
  char message[JMSG_LENGTH_MAX] = "";
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool created = false;

  Encoder() {
    info.err = jpeg_std_error(&errors);
    info.client_data = this;
  }
  ~Encoder() {
    if (created) jpeg_destroy_compress(&info);
    std::free(buffer);
  }
};

void on_encode_error(j_common_ptr info) {
  auto& encoder = *static_cast<Encoder*>(info->client_data);
  info->err->format_message(info, encoder.message);
  std::longjmp(encoder.back, 1);
}

// An APP1 segment holds at most this much after its length field.
constexpr std::size_t kMaxSegment = 65533;

bool compress(Encoder& encoder, const std::uint8_t* pixels, int width, int height, int channels, int quality,
              const Metadata& metadata) {
  if (setjmp(encoder.back)) return false;
  encoder.errors.error_exit = on_encode_error;
  jpeg_create_compress(&encoder.info);
  encoder.created = true;
  jpeg_mem_dest(&encoder.info, &encoder.buffer, &encoder.size);
  encoder.info.image_width = static_cast<JDIMENSION>(width);
  encoder.info.image_height = static_cast<JDIMENSION>(height);
  encoder.info.input_components = channels;
  encoder.info.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&encoder.info);
  jpeg_set_quality(&encoder.info, quality, TRUE);
  // Full-resolution colour: halving it is what moves edges and fine colour
  // most when a photo is written again.
  for (int c = 0; c < encoder.info.num_components; ++c)
    encoder.info.comp_info[c].h_samp_factor = encoder.info.comp_info[c].v_samp_factor = 1;
  encoder.info.optimize_coding = TRUE;
  jpeg_start_compress(&encoder.info, TRUE);
  if (!metadata.exif.empty() && metadata.exif.size() <= kMaxSegment)
    jpeg_write_marker(&encoder.info, JPEG_APP0 + 1, metadata.exif.data(), static_cast<unsigned>(metadata.exif.size()));
  if (!metadata.icc.empty())
    jpeg_write_icc_profile(&encoder.info, metadata.icc.data(), static_cast<unsigned>(metadata.icc.size()));
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  while (encoder.info.next_scanline < encoder.info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + encoder.info.next_scanline * stride);
    jpeg_write_scanlines(&encoder.info, &row, 1);
  }
  jpeg_finish_compress(&encoder.info);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> pixels, int width, int height, int channels,
                                              int quality, const Metadata& metadata) {
  auto encoder = std::make_unique<Encoder>();
  if (!compress(*encoder, pixels.data(), width, height, channels, quality, metadata))
    return fail("the picture could not be encoded: {}", encoder->message);
  return std::vector<std::uint8_t>(encoder->buffer, encoder->buffer + encoder->size);
}

}  // namespace lumaret::client
