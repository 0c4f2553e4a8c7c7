/*
 * Tells a file's picture format from its first bytes and loads the file when the client decodes
 * that format. open_picture reads the head, passes it to sniff, and reads the rest only if
 * client_reads accepts the result. Formats that are recognised but not read get their message from
 * refusal, and check_picture_size holds dimensions to the pixel limit. plain_tiff_picture stands
 * apart: it opens the file itself and walks its first TIFF directory, because the signature alone
 * cannot tell a plain TIFF from a camera RAW file.
 */
#include "lumaret-client/pictures/picture_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lumaret-core/fd.h"

namespace lumaret::client {
namespace {

// True when `magic` stands at offset `at`; a head too short to hold it is no match. A magic
// containing a zero byte must come as a string_view with an explicit length, since a bare literal
// would end at that zero. The cast in the comparison matters where char is signed: '\xFF' would
// otherwise compare as -1 against 255.
bool starts(std::span<const std::uint8_t> head, std::string_view magic, std::size_t at = 0) {
  return head.size() >= at + magic.size() && std::equal(magic.begin(), magic.end(), head.begin() + at,
                                                        [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

std::string lower_extension(std::string_view path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// The ISO media file family by its major brand: HEIF and AVIF pictures, and
// Canon's CR3, which is RAW.
PictureFormat media_brand(std::span<const std::uint8_t> head) {
  // The brand follows the four-byte box size and "ftyp", so it starts at byte 8.
  for (std::string_view brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
    if (starts(head, brand, 8)) return PictureFormat::Heif;
  for (std::string_view brand : {"avif", "avis"})
    if (starts(head, brand, 8)) return PictureFormat::Avif;
  return PictureFormat::RawCandidate;
}

// A PNM magic is only two letters, so the whitespace that must follow it is checked too; otherwise
// any file starting with "P5" would pass for a picture.
bool pnm_space(std::span<const std::uint8_t> head) {
  return head.size() > 2 && std::isspace(static_cast<unsigned char>(head[2]));
}

// Fills `buffer` from the file's start, as far as the file goes; the count read.
Result<std::size_t> read_at(int fd, std::span<std::uint8_t> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    // pread takes its offset explicitly and leaves the descriptor's position alone, so
    // open_picture can read the head and then the whole file from byte 0 without seeking.
    const ssize_t n = ::pread(fd, buffer.data() + got, buffer.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_error());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

bool tiff_signature(std::span<const std::uint8_t> head) {
  // "II" marks little-endian and "MM" big-endian numbers; the version after it is 42 ('*') for
  // classic TIFF and 43 ('+') for BigTIFF.
  return starts(head, std::string_view("II*\0", 4)) || starts(head, std::string_view("MM\0*", 4)) ||
         starts(head, std::string_view("II+\0", 4)) || starts(head, std::string_view("MM\0+", 4));
}

bool plain_tiff_picture(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Fills `into` completely or fails; unlike read_at, a short read is an error here.
  const auto read = [&](std::uint64_t at, std::span<std::uint8_t> into) {
    // `at` comes from the file and can be any value. Comparing it with the size first keeps `size
    // - at` from wrapping, and no sum is formed that could overflow.
    if (at > size || into.size() > size - at) return false;
    std::size_t got = 0;
    while (got < into.size()) {
      const ssize_t n = ::pread(fd.get(), into.data() + got, into.size() - got, static_cast<off_t>(at + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  };
  std::array<std::uint8_t, 16> header{};
  if (!read(0, std::span(header).first(8)) || !tiff_signature(header)) return false;
  const bool little = header[0] == 'I';
  const auto number = [little](const std::uint8_t* p, int bytes) {
    std::uint64_t value = 0;
    // Byte i of the value, counted from the lowest, is p[i] in a little-endian file and p[bytes -
    // 1 - i] in a big-endian one: 2A 00 after "II" and 00 2A after "MM" both give 42.
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{p[little ? i : bytes - 1 - i]} << (8 * i);
    return value;
  };
  // BigTIFF ("II+") has eight-byte offsets and counts, and 20-byte entries.
  const bool big = number(&header[2], 2) == 43;
  if (big && !read(8, std::span(header).subspan(8, 8))) return false;
  const int word = big ? 8 : 4, counter = big ? 8 : 2;
  const std::uint64_t entry = big ? 20 : 12;
  // Offset of the first directory: bytes 4 to 7 in a classic TIFF, 8 to 15 in a BigTIFF.
  const std::uint64_t first = number(&header[big ? 8 : 4], word);
  std::array<std::uint8_t, 8> counted{};
  if (!read(first, std::span(counted).first(counter))) return false;
  const std::uint64_t count = number(counted.data(), counter);
  // A directory has at most 65535 entries (as the classic format counts).
  if (count == 0 || count > 65535) return false;
  // With the count capped, this is at most 65535 × 20 + 8 = 1310708 bytes, whatever the file
  // claims. Ten classic entries take 10 × 12 + 4 = 124.
  std::vector<std::uint8_t> entries(count * entry + word);  // and the next directory's offset
  // The sum cannot overflow: the count was just read at `first`, so `first + counter` lies within
  // the file.
  if (!read(first + counter, entries)) return false;
  bool width = false, height = false;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Each entry begins with its two-byte tag, in both layouts.
    const auto tag = number(&entries[i * entry], 2);
    if (tag == 50706) return false;  // DNGVersion
    width = width || tag == 256;     // ImageWidth
    height = height || tag == 257;   // ImageLength
  }
  return width && height;
}

// Tests signatures first and the name last, so a JPEG named "x.tga" is still a JPEG. The first
// match wins, and whatever matches nothing is left as a RAW candidate.
PictureFormat sniff(std::span<const std::uint8_t> head, std::string_view path) {
  using F = PictureFormat;
  if (head.empty()) return F::Empty;
  // Two bytes, as decoders test: whatever starts so is a JPEG or a broken one.
  if (starts(head, "\xFF\xD8")) return F::Jpeg;
  if (starts(head, "\x89PNG\r\n\x1A\n")) return F::Png;
  if (starts(head, "GIF87a") || starts(head, "GIF89a")) return F::Gif;
  if (starts(head, "BM")) return F::Bmp;
  if ((starts(head, "P5") || starts(head, "P6")) && pnm_space(head)) return F::Pnm;
  for (std::string_view other : {"P1", "P2", "P3", "P4", "P7", "Pf", "PF"})
    if (starts(head, other) && pnm_space(head)) return F::PnmOther;
  // DNG, NEF, ARW, CR2 and most other camera RAW files are TIFF inside: the
  // RAW helper tells them from a plain TIFF.
  if (tiff_signature(head)) return F::RawCandidate;
  if (starts(head, "RIFF") && starts(head, "WEBP", 8)) return F::WebP;
  if (starts(head, "ftyp", 4)) return media_brand(head);
  if (starts(head, "\xFF\x0A") || starts(head, std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12))) return F::JpegXl;
  if (starts(head, std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12)) || starts(head, "\xFF\x4F\xFF\x51"))
    return F::Jpeg2000;
  if (starts(head, "8BPS")) return F::Psd;
  if (starts(head, "\x76\x2F\x31\x01")) return F::Exr;
  if (starts(head, "#?RADIANCE") || starts(head, "#?RGBE")) return F::Hdr;
  if (starts(head, "qoif")) return F::Qoi;
  if (starts(head, "S\x80\xF6\x34")) return F::Pic;
  // Reached only when no signature matched.
  if (lower_extension(path) == ".tga") return F::Tga;
  return F::RawCandidate;
}

std::string_view format_name(PictureFormat format) {
  switch (format) {
    case PictureFormat::Jpeg: return "JPEG";
    case PictureFormat::Png: return "PNG";
    case PictureFormat::Gif: return "GIF";
    case PictureFormat::Bmp: return "BMP";
    case PictureFormat::Pnm: return "PNM";
    case PictureFormat::Tga: return "TGA";
    case PictureFormat::Tiff: return "TIFF";
    case PictureFormat::WebP: return "WebP";
    case PictureFormat::Heif: return "HEIF";
    case PictureFormat::Avif: return "AVIF";
    case PictureFormat::JpegXl: return "JPEG XL";
    case PictureFormat::Jpeg2000: return "JPEG 2000";
    case PictureFormat::Psd: return "PSD";
    case PictureFormat::Exr: return "OpenEXR";
    case PictureFormat::Hdr: return "Radiance HDR";
    case PictureFormat::Qoi: return "QOI";
    case PictureFormat::Pic: return "Softimage PIC";
    case PictureFormat::PnmOther: return "text or bitmap PNM";
    case PictureFormat::Empty: return "empty";
    case PictureFormat::RawCandidate: return "camera RAW";
  }
  // The switch has no default, so a compiler can warn when a new format lacks a name; only a value
  // outside the enum gets here.
  return "unknown";
}

// Keep this list in step with the cases decode_picture decodes: open_picture loads the whole file
// only for these formats, and a decoder would otherwise be handed no bytes.
bool client_reads(PictureFormat format) {
  switch (format) {
    case PictureFormat::Jpeg:
    case PictureFormat::Png:
    case PictureFormat::Gif:
    case PictureFormat::Bmp:
    case PictureFormat::Pnm:
    case PictureFormat::Tga: return true;
    default: return false;
  }
}

std::string_view readable_formats() { return "JPEG, PNG, GIF, BMP, binary PGM/PPM and TGA"; }

// The limit itself is allowed: 20000×10000 is exactly 200 million pixels and passes, 20001×10000
// fails.
Status check_picture_size(PictureFormat format, std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return fail("the {} has no pixels ({}×{})", format_name(format), width, height);
  // Both sides fit in 32 bits in every format read, so the product cannot overflow.
  if (width * height > kMaxPixels)
    return fail("the {} is {}×{} pixels, above the client's limit of {} megapixels", format_name(format), width, height,
                kMaxPixels / 1'000'000);
  return {};
}

Error refusal(PictureFormat format) {
  if (format == PictureFormat::Empty) return Error("the file is empty");
  // A RAW candidate needs its own wording, because the general message below lists camera RAW
  // files among what is supported.
  if (format == PictureFormat::RawCandidate)
    return Error(fmt::format("not a picture format the client reads ({})", readable_formats()));
  return Error(fmt::format("{} pictures are not supported (the client reads {}, and camera RAW files)",
                           format_name(format), readable_formats()));
}

Result<PictureFile> open_picture(const std::string& path, bool content) {
  const auto failed = [&](Error error) { return fail(std::move(error).context("reading " + path)); };
  // Non-blocking, so that a FIFO or a device is refused rather than waited on.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return failed(errno_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failed(errno_error());
  if (!S_ISREG(info.st_mode)) return failed(Error("not a file"));
  const auto size = static_cast<std::uint64_t>(info.st_size);

  PictureFile file;
  // A file shorter than kSniffBytes gives a head of its own length, and an empty one an empty
  // head, which sniff reports as Empty.
  file.head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kSniffBytes)));
  auto got = read_at(fd.get(), file.head);
  if (!got) return failed(std::move(got.error()));
  file.head.resize(*got);
  file.format = sniff(file.head, path);
  // A format the client does not decode is still a success here, with `bytes` empty; the caller
  // decides what to do with it. The size limit below therefore does not apply to RAW candidates.
  if (!content || !client_reads(file.format)) return file;
  if (size > kMaxFileBytes)
    return failed(Error(fmt::format("the {} file is {} bytes, larger than the client reads ({} GiB)",
                                    format_name(file.format), size, kMaxFileBytes >> 30)));
  file.bytes.resize(static_cast<std::size_t>(size));
  // The file may have shrunk since fstat; what is there is what is decoded.
  got = read_at(fd.get(), file.bytes);
  if (!got) return failed(std::move(got.error()));
  file.bytes.resize(*got);
  return file;
}

}  // namespace lumaret::client
