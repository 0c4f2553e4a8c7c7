#include "lumaret-client/helpers/raw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include <fmt/ranges.h>

#include "lumaret-client/helpers/helper.h"
#include "lumaret-client/helpers/raw_path.h"
#include "lumaret-client/pictures/picture.h"
#include "lumaret-client/pictures/picture_format.h"
#include "lumaret-client/platform/raw_orientation.h"
#include "lumaret-core/raw_refusal.h"

namespace lumaret::client {
namespace {

Result<int> dimension(const std::string& word) {
  auto value = number(word);
  if (!value || *value > (1u << 30)) return fail("bad size {} in the RAW helper's reply", word);
  return static_cast<int>(*value);
}

// The sRGB transfer curve of a linear value in 0…1.
double srgb_curve(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// The curve as a table over 4096 steps of the linear range.
const std::array<std::uint8_t, 4097>& srgb_table() {
  static const auto table = [] {
    std::array<std::uint8_t, 4097> t{};
    for (int i = 0; i <= 4096; ++i)
      t[i] = static_cast<std::uint8_t>(std::lround(std::clamp(srgb_curve(i / 4096.0), 0.0, 1.0) * 255));
    return t;
  }();
  return table;
}

// A file that is a camera RAW file by its make but whose picture cannot be
// had: cut, or with a damaged directory. The RAW reader of this build says
// why, where it can.
Error unreadable_raw(const std::string& path) {
  const std::string told = fmt::format("{} looks like a camera RAW file that cannot be read", path);
  const auto why = platform::raw_read_failure(path);
  return Error(why ? fmt::format("{} ({})", told, *why) : told);
}

// What a file the RAW helper could not open is, by its first bytes.
Error not_a_raw_file(const std::string& path) {
  auto file = open_picture(path, false);
  if (!file) return std::move(file.error());
  const auto reading = [&](Error error) { return std::move(error).context("reading " + path); };
  if (file->format == PictureFormat::Empty) return reading(refusal(PictureFormat::Empty));
  if (file->format != PictureFormat::RawCandidate)
    return Error(fmt::format("{} is a {} picture, not a camera RAW file", path, format_name(file->format)));
  // The helper reads the camera RAW files built on TIFF: what it refuses is
  // a plain TIFF, or a damaged RAW file.
  if (tiff_signature(file->head))
    return plain_tiff_picture(path) ? reading(refusal(PictureFormat::Tiff)) : unreadable_raw(path);
  return reading(Error(fmt::format("neither a picture format the client reads ({}) nor a camera RAW file",
                                   readable_formats())));
}

}  // namespace

Error in_client_words(const std::string& path, Error error) {
  namespace refusal = core::raw_refusal;
  const auto reason = refusal::reason_in(error.message(), std::filesystem::absolute(path).string());
  if (!reason) return error;
  if (*reason == refusal::kNotRaw) return not_a_raw_file(path);
  if (*reason == refusal::kNoWhite) return Error(fmt::format("{} stores no as-shot white balance", path));
  if (*reason == refusal::kNoSize) return Error(fmt::format("{}: the RAW file gives no picture size", path));
  // The engine took the file for a camera RAW file and could not develop it.
  if (*reason == refusal::kNoOutput) return unreadable_raw(path);
  if (*reason == refusal::kEmptyOutput) return Error(fmt::format("{}: the region covers no pixel of the picture", path));
  if (*reason == refusal::kBadRegion) return Error(fmt::format("{}: the RAW helper refused the region", path));
  // The remaining reasons (a picture too large to render) are the helper's
  // own plain words.
  return Error(fmt::format("{}: {}", path, *reason));
}

Result<LinearImage> decode_raw(const std::string& path, const RawRequest& request) {
  if (auto usable = check_raw_path(path); !usable) return std::unexpected(usable.error());
  auto helper = Helper::start("lumaret-raw-helper");
  if (!helper) return std::unexpected(helper.error());
  std::string spec = std::to_string(request.max_side);
  if (request.untouched) spec = "untouched";
  if (request.region)
    spec = fmt::format("region {} {} {} {}", request.region->x, request.region->y, request.region->w, request.region->h);
  auto wire = RawPath::make(path);
  if (!wire) return std::unexpected(wire.error());
  if (auto sent = helper->send(spec + "\t" + wire->wire()); !sent) return std::unexpected(sent.error());
  auto words = helper->reply();
  if (!words) return fail(in_client_words(path, wire->told_of_original(words.error())));
  const std::size_t expected = request.region ? 6 : 2;
  if (words->size() != expected) return fail("unexpected reply from lumaret-raw-helper: ok {}", fmt::join(*words, " "));
  LinearImage image;
  std::array<int*, 6> fields{&image.width, &image.height, &image.full_width, &image.full_height, &image.x, &image.y};
  for (std::size_t i = 0; i < expected; ++i) {
    auto value = dimension((*words)[i]);
    if (!value) return std::unexpected(value.error());
    *fields[i] = *value;
  }
  if (!request.region) {
    image.full_width = image.width;
    image.full_height = image.height;
  }
  auto floats = helper->read_floats(static_cast<std::size_t>(image.width) * image.height * 3);
  if (!floats) return std::unexpected(floats.error());
  image.pixels = std::move(*floats);
  return image;
}

Status check_raw_path(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return fail("reading {}: no such file", path);
  return {};
}

Result<WhiteBalance> as_shot_white(const std::string& path) {
  if (auto usable = check_raw_path(path); !usable) return std::unexpected(usable.error());
  auto helper = Helper::start("lumaret-raw-helper");
  if (!helper) return std::unexpected(helper.error());
  return as_shot_white(*helper, path);
}

Result<WhiteBalance> as_shot_white(Helper& helper, const std::string& path) {
  if (auto usable = check_raw_path(path); !usable) return std::unexpected(usable.error());
  auto wire = RawPath::make(path);
  if (!wire) return std::unexpected(wire.error());
  if (auto sent = helper.send("kelvin\t" + wire->wire()); !sent) return std::unexpected(sent.error());
  auto words = helper.reply();
  if (!words) return fail(in_client_words(path, wire->told_of_original(words.error())));
  if (words->size() != 2) return fail("unexpected reply from lumaret-raw-helper: ok {}", fmt::join(*words, " "));
  return WhiteBalance{(*words)[0], (*words)[1]};
}

Image encode_srgb(const LinearImage& linear, double exposure) {
  const auto& table = srgb_table();
  const float gain = static_cast<float>(std::exp2(exposure) * 4096);
  Image image(linear.width, linear.height);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const float v = linear.pixels[i] * gain;
    // NaN fails both tests and lands on 0.
    const int index = v >= 4096 ? 4096 : (v > 0 ? static_cast<int>(v + 0.5f) : 0);
    image.pixels[i] = table[index];
  }
  return image;
}

Image encode_upright(const LinearImage& linear, const std::string& path, double exposure) {
  return upright(encode_srgb(linear, exposure), platform::raw_orientation(path));
}

Photo encode_upright_photo(const LinearImage& linear, std::uint16_t orientation, double exposure) {
  const double gain = std::exp2(exposure);
  // Computed, not looked up: a table fine enough for 16 bits in the shadows
  // would be larger than most pictures.
  Deep deep{linear.width, linear.height, std::vector<std::uint16_t>(linear.pixels.size())};
  for (std::size_t i = 0; i < deep.samples.size(); ++i) {
    const double v = linear.pixels[i] * gain;
    // NaN fails the test and lands on 0.
    deep.samples[i] = static_cast<std::uint16_t>(std::lround(v > 0 ? std::min(srgb_curve(std::min(v, 1.0)), 1.0) * 65535 : 0));
  }
  return Photo{upright(encode_srgb(linear, exposure), orientation), upright(deep, orientation), {}};
}

Result<Image> read_picture(const std::string& path) {
  auto picture = read_if_picture(path);
  if (!picture) return std::unexpected(picture.error());
  if (*picture) return std::move(**picture);
  auto raw = decode_raw(path, {});
  if (!raw) return std::unexpected(raw.error());
  return encode_upright(*raw, path);
}

Result<Photo> read_photo(const std::string& path) {
  auto photo = read_photo_if_picture(path);
  if (!photo) return std::unexpected(photo.error());
  if (*photo) return std::move(**photo);
  auto raw = decode_raw(path, {});
  if (!raw) return std::unexpected(raw.error());
  return Photo{encode_upright(*raw, path), {}, {}};
}

}  // namespace lumaret::client
