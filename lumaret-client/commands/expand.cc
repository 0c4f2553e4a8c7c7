// "expand": generative fill on the helper's 1024 × 1024 canvas. Without a
// mask the photo is shrunk into the middle of the canvas and the border
// around it is generated; with one, the masked part of the photo is.
#include "lumaret-client/commands/expand.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lumaret-client/cli.h"
#include "lumaret-client/helpers/ai.h"
#include "lumaret-client/helpers/raw.h"
#include "lumaret-client/json_out.h"
#include "lumaret-client/output.h"
#include "lumaret-client/pictures/picture.h"
#include "lumaret-client/usage.h"
#include "lumaret-ai/protocol/model_inputs.h"
#include "lumaret-core/utf8.h"

namespace lumaret::client {
namespace {

constexpr int kSide = ai::model_inputs::kExpandSide;

// A rectangle in canvas pixels, by its left top corner and size.
struct Place {
  int x, y, w, h;
};

// The canvas as the photo it now is: its metadata, and at 16 bits the
// photo's own samples (scaled into `place`) amid the generated ones.
Photo on_canvas(const Photo& photo, Image canvas, Place place) {
  // The metadata is the photo's, the pixels are the canvas's. An 8-bit photo is finished here,
  // with no deep samples.
  Photo out{std::move(canvas), {}, photo.metadata};
  if (!photo.has_deep()) return out;
  out.deep.width = out.deep.height = kSide;
  out.deep.samples.resize(out.image.pixels.size());
  // Spreads 8 bits over the whole 16-bit range: 0 stays 0 and 255 × 257 = 65535.
  for (std::size_t i = 0; i < out.deep.samples.size(); ++i) out.deep.samples[i] = out.image.pixels[i] * 257;
  // Scaled anew from the 16-bit original, since the canvas holds the photo at 8 bits only. The
  // rows then replace the widened ones; a row is place.w × 3 samples of 2 bytes, hence the factor
  // 6.
  const Deep small = resize(photo.deep, place.w, place.h);
  for (int y = 0; y < place.h; ++y)
    std::memcpy(&out.deep.samples[(static_cast<std::size_t>(place.y + y) * kSide + place.x) * 3],
                &small.samples[static_cast<std::size_t>(y) * place.w * 3], static_cast<std::size_t>(place.w) * 6);
  return out;
}

}  // namespace

// Options are checked before the photo is read and the helper started, so a wrong command line
// fails early. Both modes fill the same canvas and mask, where 255 means generate and 0 means
// keep, and part again once the reply is in.
static Status run_expand(const Args& args) {
  const std::string& in = args.positional[0];
  const std::string& out = args.positional[1];
  auto seed = args.whole("seed", 0);
  if (!seed) return std::unexpected(seed.error());
  auto strength = args.real("strength", 1.0);
  if (!strength) return std::unexpected(strength.error());
  auto quality = jpeg_quality(args);
  if (!quality) return std::unexpected(quality.error());
  auto margin = args.real("margin", 0.2);
  if (!margin) return std::unexpected(margin.error());
  if (*margin < 0 || *margin > 2) return fail(usage_error("--margin must lie between 0 and 2"));
  if (args.has("mask") && args.has("margin")) return fail(usage_error("--mask and --margin exclude each other"));
  // The prompt travels as JSON text on a UTF-8 request line.
  if (auto prompt = args.get("prompt"); prompt && !is_valid_utf8(*prompt))
    return fail(usage_error(fmt::format("--prompt must be UTF-8 text, not `{}`", utf8_lossy(*prompt))));
  auto original = read_photo(in);
  if (!original) return std::unexpected(original.error());
  const Image* photo = &original->image;

  Image canvas(kSide, kSide, {128, 128, 128});
  Gray mask(kSide, kSide, 0);
  Gray chosen;  // a mask of the user's, at the photo's size
  // With a mask these defaults stand, because the photo is stretched over the whole canvas.
  int px = 0, py = 0, pw = kSide, ph = kSide;  // where the photo lies on the canvas
  if (auto mask_path = args.get("mask")) {
    auto given = read_mask(*mask_path);
    if (!given) return std::unexpected(given.error());
    canvas = resize(*photo, kSide, kSide);
    mask = resize(*given, kSide, kSide);
    // Resizing can leave greys along the mask's edges; the helper gets a plain yes or no for each
    // pixel.
    for (auto& m : mask.pixels) m = m >= 128 ? 255 : 0;
    // Made from the mask as given and not from the canvas version, so that its outline does not go
    // through the canvas's resolution when the result is put back.
    chosen = resize(*given, photo->width, photo->height);
  } else {
    // The margin is a fraction of the photo's longer side and lies on both ends. At 0.2 the longer
    // side gets 1024 / 1.4 = 731 pixels, so a 3000 × 2000 photo becomes 731 × 488 at (146, 268).
    const double inner = kSide / (1 + 2 * *margin);
    const double scale = inner / std::max(photo->width, photo->height);
    // The lower limit of 1 keeps a very narrow photo from rounding to a width of 0.
    pw = std::max(1, static_cast<int>(std::lround(photo->width * scale)));
    ph = std::max(1, static_cast<int>(std::lround(photo->height * scale)));
    px = (kSide - pw) / 2;
    py = (kSide - ph) / 2;
    const Image small = resize(*photo, pw, ph);
    // Everything is marked for generation first; the loop then copies the photo in and clears the
    // mask beneath it. The border keeps its mid-grey.
    std::fill(mask.pixels.begin(), mask.pixels.end(), 255);
    for (int y = 0; y < ph; ++y) {
      std::memcpy(canvas.at(px, py + y), small.at(0, y), static_cast<std::size_t>(pw) * 3);
      std::fill_n(&mask.at(px, py + y), pw, 0);
    }
  }

  // The prompt comes last and is left out when not given. As JSON text its line breaks are
  // escaped, so it cannot end the request line early.
  std::string line = fmt::format("expand {} {}", *seed, *strength);
  if (auto prompt = args.get("prompt")) line += " " + json_text(*prompt);
  auto helper = start_ai();
  if (!helper) return std::unexpected(helper.error());
  auto words = ask_cancellable(*helper, line, {canvas.pixels, mask.pixels}, "expanding");
  if (!words) return std::unexpected(words.error());
  // The reply's picture, three bytes per canvas pixel, is read after its words and from the same
  // helper.
  auto bytes = payload(*helper, static_cast<std::size_t>(kSide) * kSide * 3);
  if (!bytes) return std::unexpected(bytes.error());
  Image result(kSide, kSide);
  result.pixels = std::move(*bytes);
  // The model redraws the whole canvas; the context keeps its own pixels.
  if (args.has("mask")) {
    // At the photo's own size and depth: only the masked part is new.
    const Image generated = resize(result, photo->width, photo->height);
    // Uses the same threshold of 128 as the mask sent to the helper. Pixels below it are not
    // touched, so they never pass through the resize to the canvas and back.
    for (int y = 0; y < photo->height; ++y)
      for (int x = 0; x < photo->width; ++x)
        if (chosen.at(x, y) >= 128) blend(*original, x, y, generated.at(x, y), 1);
    if (auto written = write_photo(*original, out, *quality); !written) return written;
  } else {
    // Puts the shrunken photo back over the model's version of it, byte for byte; on_canvas then
    // does the same at 16 bits if the photo has them.
    for (std::size_t i = 0; i < mask.pixels.size(); ++i)
      if (mask.pixels[i] < 128) std::memcpy(&result.pixels[i * 3], &canvas.pixels[i * 3], 3);
    if (auto written = write_photo(on_canvas(*original, std::move(result), {px, py, pw, ph}), out, *quality); !written)
      return written;
  }
  say("expanded {} ({}×{} on the canvas at ({}, {})), written to {}\n", in, pw, ph, px, py, out);
  return {};
}

// Exactly two positional arguments are taken, as run_expand indexes both unchecked.
std::vector<Command> expand_commands() {
  static const std::string details = fmt::format(
      "Without --mask the photo is fitted into the middle of a {0}×{0} canvas, leaving a\n"
      "margin around it, and the margin is generated; OUT.png is the whole canvas. With\n"
      "--mask (an image file, white marks what to generate) photo and mask are stretched to\n"
      "the canvas and the result back to the photo's size. The run shows its steps; Ctrl-C\n"
      "stops it. Needs the expand extension (and expand-text for --prompt).",
      kSide);
  return {
      {"expand", "PHOTO OUT.png", "generate new surroundings for a photo, or fill a masked part", details,
       {{"prompt", "TEXT", "what to generate"},
        {"seed", "N", "seed of the noise (default 0: from the picture)"},
        {"strength", "S", "below 1 starts from the picture instead of noise (default 1)"},
        {"margin", "F", "the generated border, as a fraction of the photo's longer side (default 0.2)"},
        {"mask", "FILE", "generate only where this mask is white"}, kQualityOption},
       2, 2, run_expand},
  };
}

}  // namespace lumaret::client
