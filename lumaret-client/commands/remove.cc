// "remove": object removal. The masked object and some of its surroundings
// are cut out, filled at the helper's 512 × 512, and pasted back, so the
// rest of the photo keeps its own pixels and resolution.
#include "lumaret-client/commands/remove.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lumaret-client/cli.h"
#include "lumaret-client/helpers/ai.h"
#include "lumaret-client/helpers/raw.h"
#include "lumaret-client/output.h"
#include "lumaret-client/pictures/picture.h"
#include "lumaret-ai/protocol/model_inputs.h"

namespace lumaret::client {
namespace {

constexpr int kSide = ai::model_inputs::kRemovalSide;

struct Box {
  int x, y, w, h;
};

Image crop(const Image& image, Box box) {
  Image out(box.w, box.h);
  for (int y = 0; y < box.h; ++y)
    std::memcpy(out.at(0, y), image.at(box.x, box.y + y), static_cast<std::size_t>(box.w) * 3);
  return out;
}

Gray crop(const Gray& map, Box box) {
  Gray out(box.w, box.h);
  for (int y = 0; y < box.h; ++y)
    for (int x = 0; x < box.w; ++x) out.at(x, y) = map.at(box.x + x, box.y + y);
  return out;
}

// A square around the mask's bounds with as much context again, inside the
// photo; the whole photo when the object is too large for that.
Box context_box(const Gray& mask, int width, int height) {
  int x0 = width, y0 = height, x1 = -1, y1 = -1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (mask.at(x, y) >= 128) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
  const int shorter = std::min(width, height);
  const int object = std::max(x1 - x0 + 1, y1 - y0 + 1);
  if (object * 2 > shorter) return {0, 0, width, height};
  const int side = std::clamp(object * 2, std::min(kSide, shorter), shorter);
  const int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  return {std::clamp(cx - side / 2, 0, width - side), std::clamp(cy - side / 2, 0, height - side), side, side};
}

}  // namespace

static Status run_remove(const Args& args) {
  const std::string& in = args.positional[0];
  const std::string& mask_path = args.positional[1];
  const std::string& out = args.positional[2];
  auto seed = args.whole("seed", 0);
  if (!seed) return std::unexpected(seed.error());
  auto quality = jpeg_quality(args);
  if (!quality) return std::unexpected(quality.error());
  auto photo = read_photo(in);
  if (!photo) return std::unexpected(photo.error());
  const int width = photo->image.width, height = photo->image.height;
  auto mask_file = read_mask(mask_path);
  if (!mask_file) return std::unexpected(mask_file.error());
  const Gray mask = resize(*mask_file, width, height);
  if (std::none_of(mask.pixels.begin(), mask.pixels.end(), [](std::uint8_t m) { return m >= 128; }))
    return fail("{}: the mask selects nothing (white or opaque pixels mark what to remove)", mask_path);

  const Box box = context_box(mask, width, height);
  const Image picture = resize(crop(photo->image, box), kSide, kSide);
  Gray hole = resize(crop(mask, box), kSide, kSide);
  // Any trace of the object marks its pixel, which widens the hole a little.
  for (auto& m : hole.pixels) m = m > 0 ? 255 : 0;

  auto helper = start_ai();
  if (!helper) return std::unexpected(helper.error());
  auto words = ask_cancellable(*helper, fmt::format("lama {}", *seed), {picture.pixels, hole.pixels}, "removing");
  if (!words) return std::unexpected(words.error());
  auto filled_bytes = payload(*helper, static_cast<std::size_t>(kSide) * kSide * 3);
  if (!filled_bytes) return std::unexpected(filled_bytes.error());
  Image filled(kSide, kSide);
  filled.pixels = std::move(*filled_bytes);

  // The hole, scaled back, has soft edges: a seamless blend.
  const Image patch = resize(filled, box.w, box.h);
  const Gray alpha = resize(hole, box.w, box.h);
  for (int y = 0; y < box.h; ++y)
    for (int x = 0; x < box.w; ++x) blend(*photo, box.x + x, box.y + y, patch.at(x, y), alpha.at(x, y) / 255.0);
  if (auto written = write_photo(*photo, out, *quality); !written) return written;
  say("filled a {}×{} region of {} at ({}, {}), written to {}\n", box.w, box.h, in, box.x, box.y, out);
  return {};
}

std::vector<Command> remove_commands() {
  static const std::string details = fmt::format(
      "MASK is an image file (stretched to the photo): white, or opaque where it has alpha,\n"
      "marks what to remove. A square around the object is filled at {0}×{0} by LaMa, or by\n"
      "the diffusion remover when remove-hq is installed (then with a progress bar; Ctrl-C\n"
      "stops it), and blended back into the photo.",
      kSide);
  return {
      {"remove", "PHOTO MASK OUT.png", "remove the object a mask marks and fill its place", details,
       {{"seed", "N", "the diffusion remover's seed (default 0: from the picture)"}, kQualityOption},
       3, 3, run_remove},
  };
}

}  // namespace lumaret::client
