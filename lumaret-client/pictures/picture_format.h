// What kind of picture a file is, told from its first bytes (and, where
// those cannot tell, its name), and the limits the client holds pictures to.
// Every picture the client reads takes one route: sniff the format, decode
// with the one decoder made for it, turn upright. Only a file that is no
// known picture format goes to the RAW helper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumaret-client/pictures/metadata.h"
#include "lumaret-core/result.h"

namespace lumaret::client {

enum class PictureFormat {
  // Read by the client.
  Jpeg,
  Png,
  Gif,
  Bmp,
  Pnm,  // binary PGM and PPM (P5, P6)
  Tga,  // by its name only: the format has no signature
  // Recognised and refused.
  Tiff,  // what the RAW helper refused of a RawCandidate with a TIFF signature
  WebP,
  Heif,
  Avif,
  JpegXl,
  Jpeg2000,
  Psd,
  Exr,
  Hdr,
  Qoi,
  Pic,
  PnmOther,  // the text and bitmap forms of PNM, and PAM
  Empty,
  // For the RAW helper to decide: a TIFF signature (DNG, NEF, ARW, CR2, ...
  // are TIFF inside), a camera RAW signature, and everything no signature
  // above matches.
  RawCandidate,
};

// How many first bytes sniff looks at.
inline constexpr std::size_t kSniffBytes = 32;

// The format of a file that begins with `head` (its first kSniffBytes, or
// the whole file when shorter) and is named `path`.
PictureFormat sniff(std::span<const std::uint8_t> head, std::string_view path);

// "JPEG", "PNG", "TIFF", "WebP", ...; "camera RAW" for a RAW candidate.
std::string_view format_name(PictureFormat format);
bool client_reads(PictureFormat format);
// True for a TIFF signature (a plain TIFF, or a camera RAW file that is TIFF
// inside).
bool tiff_signature(std::span<const std::uint8_t> head);

// True when the file at `path` (of a TIFF signature) is a plain TIFF picture
// as far as its first directory tells: the directory lies whole in the file
// and gives a width and a height, but no DNG version. What the RAW helper
// refuses of such a file is a plain TIFF; of any other, a damaged camera RAW
// file (a cut one, or one whose directory was wiped).
bool plain_tiff_picture(const std::string& path);

// The formats the client reads, for messages: "JPEG, PNG, GIF, BMP, PNM (P5, P6), TGA".
std::string_view readable_formats();

// Decoders refuse a picture larger than this before allocating its pixels.
inline constexpr std::uint64_t kMaxPixels = 200'000'000;
// And the client reads no picture file larger than this.
inline constexpr std::uint64_t kMaxFileBytes = 1ull << 30;

// Fails when a `width` × `height` picture in `format` is empty or above
// kMaxPixels: "the PNG is 100000×100000 pixels, above the client's limit of
// 200 megapixels".
Status check_picture_size(PictureFormat format, std::uint64_t width, std::uint64_t height);

// Why the client does not decode a file of `format` (an empty file, or a
// format it recognises but does not read): "TIFF pictures are not supported
// (the client reads ...)".
Error refusal(PictureFormat format);

// Pixels as a decoder gives them, in the file's stored order: RGB, or RGBA
// when the file has an alpha channel or a transparent colour; rows top to
// bottom.
struct Pixels {
  int width = 0;
  int height = 0;
  int channels = 3;  // 3 or 4
  // How the stored picture is to be turned to show upright (EXIF codes 1 to
  // 8, image.h); 1 when the file says nothing.
  std::uint16_t orientation = 1;
  std::vector<std::uint8_t> data;  // width × height × channels
  // Only when decoded for an edit (Decode::ForEdit): the file's own 16-bit
  // samples, width × height × channels, when it stored 16 bits (data then
  // holds their high bytes), and its metadata.
  std::vector<std::uint16_t> deep;
  Metadata metadata;
};

// What a decode keeps: the pixels to show, or also what an edited copy of
// the file must keep (its 16-bit samples and metadata).
enum class Decode { ForShow, ForEdit };

// A picture file opened for its route: its format, and for the formats the
// client reads, the whole file.
struct PictureFile {
  PictureFormat format = PictureFormat::RawCandidate;
  std::vector<std::uint8_t> bytes;  // empty unless client_reads(format)
  std::vector<std::uint8_t> head;   // the first bytes sniff looked at
};

// Opens `path` (a regular file: never blocks on a FIFO or device), sniffs it
// and, with `content`, reads it whole when the client decodes that format
// itself.
// Failure: "reading {path}" around the system's reason, "not a file", or
// "the file is larger than the client reads (1 GiB)".
Result<PictureFile> open_picture(const std::string& path, bool content = true);

}  // namespace lumaret::client
