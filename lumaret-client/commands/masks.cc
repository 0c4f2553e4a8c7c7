// "masks": point-prompted segmentation.
#include "lumaret-client/commands/masks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lumaret-client/cli.h"
#include "lumaret-client/helpers/ai.h"
#include "lumaret-client/helpers/raw.h"
#include "lumaret-client/output.h"
#include "lumaret-client/usage.h"
#include "lumaret-core/numbers.h"

namespace lumaret::client {
namespace {

// Kept as fractions so that one click fits both the picture sent to the helper, which may be
// scaled down, and the full-size photo that is drawn on. The label is 1 for the object and 0 for
// the background.
struct Click {
  double x, y;  // fractions of the picture
  float label;
};

// "0.5" is a fraction of the side (it has a decimal point and lies in 0…1);
// "320" is a pixel.
Result<double> coordinate(std::string_view text, int side) {
  const auto parsed = core::parse_finite<double>(text);
  if (!parsed) return fail(usage_error("not a number"));
  const double value = *parsed;
  // The decimal point alone decides the unit: "1.0" is the far edge, "1" is the second pixel, and
  // "320.5" is refused as a fraction above 1.
  if (text.find('.') != std::string_view::npos) {
    if (value < 0 || value > 1) return fail(usage_error("a fraction must lie between 0 and 1"));
    return value;
  }
  if (value < 0 || value >= side) return fail(usage_error(fmt::format("a pixel must lie inside the picture (0 to {})", side - 1)));
  // Half a pixel is added to aim at the pixel's centre: 320 on a side of 640 becomes 320.5 / 640 =
  // 0.5008. A whole number therefore lands strictly between 0 and 1.
  return (value + 0.5) / side;
}

Result<Click> parse_click(const std::string& text, const Image& photo, float label) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) return fail(usage_error(fmt::format("a point is X,Y, not `{}`", text)));
  auto x = coordinate(std::string_view(text).substr(0, comma), photo.width);
  auto y = coordinate(std::string_view(text).substr(comma + 1), photo.height);
  for (auto* part : {&x, &y})
    if (!*part) return fail(std::move(part->error()).context(fmt::format("point `{}`", text)));
  return Click{*x, *y, label};
}

}  // namespace

static Status run_masks(const Args& args) {
  const std::string& in = args.positional[0];
  const std::string& out = args.positional[1];
  // Background clicks only take away: without a point there is nothing to select.
  if (!args.has("point")) return fail(usage_error("give at least one --point"));
  // The photo is read before the clicks are parsed, because pixel coordinates are checked against
  // and divided by its sides.
  auto photo = read_picture(in);
  if (!photo) return std::unexpected(photo.error());
  std::vector<Click> clicks;
  for (const auto& text : args.all("point")) {
    auto click = parse_click(text, *photo, 1);
    if (!click) return std::unexpected(click.error());
    clicks.push_back(*click);
  }
  for (const auto& text : args.all("background")) {
    auto click = parse_click(text, *photo, 0);
    if (!click) return std::unexpected(click.error());
    clicks.push_back(*click);
  }

  // The encoder works at 1024 × 1024; a larger picture only costs transfer.
  Image sent = *photo;
  const int longer = std::max(photo->width, photo->height);
  if (longer > 2048) {
    const double scale = 2048.0 / longer;
    // The lower bound of 1 keeps a very thin picture from losing a side: 8192 × 3 has scale 0.25
    // and becomes 2048 × 1, where truncation alone would give 2048 × 0.
    sent = resize(*photo, std::max(1, static_cast<int>(photo->width * scale)),
                  std::max(1, static_cast<int>(photo->height * scale)));
  }
  auto helper = start_ai();
  if (!helper) return std::unexpected(helper.error());
  // This has to come before sam-mask on the same helper: the later request carries the clicks but
  // no picture.
  auto encoded = ask(*helper, fmt::format("sam-encode {} {}", sent.width, sent.height), {sent.pixels});
  if (!encoded) return fail(Error(encoded.error()).context("encoding the picture"));
  std::vector<float> points;
  for (const auto& click : clicks) {
    points.push_back(static_cast<float>(click.x));
    points.push_back(static_cast<float>(click.y));
    points.push_back(click.label);
  }
  // A view into points, three 4-byte floats per click, so two clicks make 24 bytes. The vector
  // must stay alive and unchanged until ask returns.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(points.data()), points.size() * 4);
  auto words = ask(*helper, fmt::format("sam-mask {}{}", clicks.size(), args.has("whole") ? " whole" : ""), {bytes});
  if (!words) return std::unexpected(words.error());
  auto side = words->size() == 1 ? number((*words)[0]) : fail("a side");
  // The side comes from the reply, so it is bounded before it is squared and cast to int. The
  // largest accepted value, 16384, asks for 268,435,456 bytes, one per mask pixel.
  if (!side || *side == 0 || *side > 16384) return fail("unexpected reply from lumaret-ai-helper to sam-mask");
  auto square = payload(*helper, *side * *side);
  if (!square) return std::unexpected(square.error());
  Gray mask_square(static_cast<int>(*side), static_cast<int>(*side));
  mask_square.pixels = std::move(*square);
  // The mask lies in the stretched square frame of the encoder.
  const Gray mask = resize(mask_square, photo->width, photo->height);

  // Counted on the mask at photo size, where 128 and above is selected; the overlay takes the
  // mask's graded values instead.
  std::size_t covered = 0;
  for (auto m : mask.pixels) covered += m >= 128;
  Image picture = *photo;
  overlay(picture, mask, {30, 144, 255}, 0.5);
  // The marks grow with the photo: a longer side of 3000 gives a radius of 25, and below 480 the
  // floor of 4 applies.
  const double radius = std::max(4.0, longer / 120.0);
  for (const auto& click : clicks) {
    const double cx = click.x * photo->width, cy = click.y * photo->height;
    // The white disc is 1.4 times as wide and goes first, so the coloured one drawn over it keeps
    // a white rim.
    draw_disc(picture, cx, cy, radius * 1.4, {255, 255, 255});
    draw_disc(picture, cx, cy, radius, click.label > 0 ? Rgb{40, 200, 40} : Rgb{230, 40, 40});
  }
  if (auto written = write_image(picture, out); !written) return written;
  if (auto mask_out = args.get("mask-out"))
    if (auto written = write_image(mask, *mask_out); !written) return written;
  say("mask of {:.1f}% of {} from {} point{}, drawn in {}\n", 100.0 * covered / mask.pixels.size(), in,
      clicks.size(), clicks.size() == 1 ? "" : "s", out);
  return {};
}

std::vector<Command> masks_commands() {
  return {
      {"masks", "PHOTO OUT.png", "select an object by clicks; draw the mask over the photo",
       "Each point is X,Y: a number with a decimal point is a fraction of the width or height\n"
       "(0.5,0.25), a whole number is a pixel (320,120). The helper encodes the photo once and\n"
       "answers the clicks with a mask, which is stretched back to the photo.",
       {{"point", "X,Y", "a click on the object (repeatable)", true},
        {"background", "X,Y", "a click on what is not the object (repeatable)", true},
        {"whole", "", "prefer the whole object to the part under the clicks"},
        {"mask-out", "FILE.png", "also write the mask itself, full size"}},
       2, 2, run_masks},
  };
}

}  // namespace lumaret::client
