// "depth": a relative depth map of the photo.
#include "lumaret-client/commands/depth.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "lumaret-client/cli.h"
#include "lumaret-client/helpers/ai.h"
#include "lumaret-client/helpers/raw.h"
#include "lumaret-client/output.h"
#include "lumaret-ai/protocol/model_inputs.h"

namespace lumaret::client {
namespace {

constexpr int kSide = ai::model_inputs::kDepthSide;

// Dark blue (far) through teal and yellow to white-hot (near).
Rgb colour_map(std::uint8_t value) {
  // Evenly spaced over 0 to 255, hence 51 grey levels apart. For 128, t is about 2.51, so the
  // colour lies 0.51 of the way from the third stop to the fourth: {71, 171, 119}.
  static constexpr std::array<Rgb, 6> stops{{{10, 10, 40}, {40, 40, 150}, {20, 140, 160}, {120, 200, 80}, {250, 210, 40}, {255, 250, 230}}};
  const double t = value / 255.0 * (stops.size() - 1);
  // For 255, t is exactly 5; held at 4, the index leaves a next stop to mix with, and f = 1 gives
  // the last stop itself.
  const auto i = std::min(static_cast<std::size_t>(t), stops.size() - 2);
  const double f = t - i;
  const auto mix = [f](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(std::lround(a + (b - a) * f)); };
  return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g), mix(stops[i].b, stops[i + 1].b)};
}

}  // namespace

static Status run_depth(const Args& args) {
  const std::string& in = args.positional[0];
  const std::string& out = args.positional[1];
  auto photo = read_picture(in);
  if (!photo) return std::unexpected(photo.error());
  // The model's reply is one byte per pixel of the square, which is the size that `square` needs
  // below.
  auto bytes = ask_square(*photo, kSide, "depth", static_cast<std::size_t>(kSide) * kSide);
  if (!bytes) return std::unexpected(bytes.error());
  Gray square(kSide, kSide);
  square.pixels = std::move(*bytes);
  // Stretching the square back to the photo's width and height also undoes the distortion of its
  // aspect ratio.
  const Gray map = resize(square, photo->width, photo->height);
  // Coloured after the resize, so that depths are interpolated and not colours: a blend of two
  // distant stops could give a colour that stands for no depth on the map.
  if (args.has("colour")) {
    Image coloured(map.width, map.height);
    for (std::size_t i = 0; i < map.pixels.size(); ++i) {
      const Rgb c = colour_map(map.pixels[i]);
      coloured.pixels[i * 3] = c.r;
      coloured.pixels[i * 3 + 1] = c.g;
      coloured.pixels[i * 3 + 2] = c.b;
    }
    if (auto written = write_image(coloured, out); !written) return written;
  } else if (auto written = write_image(map, out); !written) {
    return written;
  }
  say("depth of {} ({}×{}), brighter is nearer, written to {}\n", in, map.width, map.height, out);
  return {};
}

std::vector<Command> depth_commands() {
  static const std::string details =
      fmt::format("The photo is stretched to the model's {0}×{0} and the map back to the photo's size.", kSide);
  return {
      {"depth", "PHOTO OUT.png", "a relative depth map, brighter is nearer", details,
       {{"colour", "", "a colour map instead of grey"}},
       2, 2, run_depth},
  };
}

}  // namespace lumaret::client
