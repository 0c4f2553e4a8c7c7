// "denoise": a RAW file denoised tile by tile. The helper works on single
// 512 × 512 tiles of linear Rec. 2020 values; cutting, padding and joining
// the tiles is the client's job, as it is the editor's.
#include "lumaret-client/commands/denoise.h"

#include <algorithm>
#include <array>

#include "lumaret-client/cli.h"
#include "lumaret-client/helpers/ai.h"
#include "lumaret-client/helpers/raw.h"
#include "lumaret-client/output.h"
#include "lumaret-client/pictures/photo.h"
#include "lumaret-client/platform/raw_orientation.h"
#include "lumaret-client/progress.h"
#include "lumaret-ai/protocol/model_inputs.h"

namespace lumaret::client {
namespace {

constexpr int kTile = ai::model_inputs::kDenoiseTileSide;
// Each tile's outer band sees only one side of its neighbourhood: it is
// computed but not kept.
constexpr int kMargin = 16;
// Tiles advance by this step, not by kTile: with a side of 512 it is 512 − 2 × 16 = 480, so
// neighbouring tiles overlap by 32 pixels and the kept cores meet without gap or overlap.
constexpr int kCore = kTile - 2 * kMargin;
constexpr std::size_t kPlane = static_cast<std::size_t>(kTile) * kTile;

// Linear sRGB (Rec. 709 primaries) to linear Rec. 2020, and back.
constexpr std::array<float, 9> kTo2020{0.627404f, 0.329283f, 0.043313f, 0.069097f, 0.919540f,
                                       0.011362f, 0.016391f, 0.088013f, 0.895595f};
// Both matrices are row-major: entries c * 3 to c * 3 + 2 make output channel c. This one undoes
// kTo2020, so the two must change together.
constexpr std::array<float, 9> kFrom2020{1.660491f, -0.587641f, -0.072850f, -0.124550f, 1.132900f,
                                         -0.008349f, -0.018151f, -0.100579f, 1.118730f};

// Reflects a coordinate into 0 … n − 1, as often as needed.
int mirror(int i, int n) {
  // The period would be 0 here, and a remainder by zero is undefined.
  if (n == 1) return 0;
  // The edge pixel itself is not repeated. With n = 5 the period is 8: −1 becomes 7 and then 8 − 7
  // = 1, and 5 becomes 8 − 5 = 3.
  const int period = 2 * (n - 1);
  i %= period;
  // The remainder of a negative number is zero or negative in C++, so it is moved up into the
  // period.
  if (i < 0) i += period;
  return i < n ? i : period - i;
}

}  // namespace

static Status run_denoise(const Args& args) {
  auto size = args.whole("size", 2560, 1);
  if (!size) return std::unexpected(size.error());
  auto exposure = args.real("exposure", 0);
  if (!exposure) return std::unexpected(exposure.error());
  auto quality = jpeg_quality(args);
  if (!quality) return std::unexpected(quality.error());
  const std::string& in = args.positional[0];
  const std::string& out = args.positional[1];
  auto linear = decode_raw(in, {.max_side = *size});
  if (!linear) return std::unexpected(linear.error());
  // The tiles are cut from the picture as decoded; the orientation is applied by
  // encode_upright_photo, to the preview before and the one after alike.
  const std::uint16_t orientation = platform::raw_orientation(in);
  // Written before the AI helper starts, so this file stays even if denoising fails. It gets the
  // same exposure and quality as the result, which keeps the two comparable.
  if (auto before = args.get("before"))
    if (auto written = write_photo(encode_upright_photo(*linear, orientation, *exposure), *before, *quality); !written) return written;

  auto helper = start_ai();
  if (!helper) return std::unexpected(helper.error());
  const int w = linear->width, h = linear->height;
  // Rounded up, so that a partial core at the right or bottom edge gets its own tile: a width of
  // 2560 needs (2560 + 479) / 480 = 6 columns, the last keeping 160 pixels.
  const int columns = (w + kCore - 1) / kCore, rows = (h + kCore - 1) / kCore;
  // A copy, because later tiles still read their margins from `linear`; writing there would feed
  // denoised pixels back into the model.
  LinearImage result = *linear;
  std::vector<float> tile(3 * kPlane);
  Bar bar("denoising");
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column) {
      // The tile starts one margin before its core, so the first one starts at −16 and mirror()
      // supplies the missing pixels. A photo smaller than a tile is filled up in the same way.
      const int x0 = column * kCore - kMargin, y0 = row * kCore - kMargin;
      for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) {
          const float* p = &linear->pixels[(static_cast<std::size_t>(mirror(y0 + y, h)) * w + mirror(x0 + x, w)) * 3];
          // The photo has its three channels side by side in each pixel, while the tile holds one
          // whole plane per channel; the loop changes layout and colour space together.
          for (int c = 0; c < 3; ++c)
            tile[c * kPlane + y * kTile + x] = kTo2020[c * 3] * p[0] + kTo2020[c * 3 + 1] * p[1] + kTo2020[c * 3 + 2] * p[2];
        }
      auto words = ask(*helper, "rawdenoise",
                       {std::span(reinterpret_cast<const std::uint8_t*>(tile.data()), tile.size() * 4)});
      if (!words) return std::unexpected(words.error());
      // The floats follow the reply's words on the same helper, so they have to be read before the
      // next tile is sent.
      auto denoised = helper->read_floats(3 * kPlane);
      if (!denoised) return std::unexpected(denoised.error());
      // Keeps the core alone, and stops at the photo's edge where the tile holds mirrored pixels
      // that have no place in the result.
      for (int y = kMargin; y < kMargin + kCore && y0 + y < h; ++y)
        for (int x = kMargin; x < kMargin + kCore && x0 + x < w; ++x) {
          float v[3];
          for (int c = 0; c < 3; ++c) v[c] = (*denoised)[c * kPlane + y * kTile + x];
          float* q = &result.pixels[(static_cast<std::size_t>(y0 + y) * w + x0 + x) * 3];
          // Colours outside sRGB turn negative in the conversion and are cut to 0. There is no
          // upper limit, so values above 1 reach the encoder, where the exposure is applied.
          for (int c = 0; c < 3; ++c)
            q[c] = std::max(0.0f, kFrom2020[c * 3] * v[0] + kFrom2020[c * 3 + 1] * v[1] + kFrom2020[c * 3 + 2] * v[2]);
        }
      bar.update(static_cast<std::uint64_t>(row) * columns + column + 1, static_cast<std::uint64_t>(rows) * columns,
                 "tiles");
    }
  bar.complete();
  if (auto written = write_photo(encode_upright_photo(result, orientation, *exposure), out, *quality); !written) return written;
  say("denoised {} ({}×{}, {} {}), written to {}\n", in, w, h, rows * columns, counted(rows * columns, "tiles"), out);
  return {};
}

// The command takes exactly two positional arguments, which is why run_denoise reads positional[0]
// and [1] without a check.
std::vector<Command> denoise_commands() {
  static const std::string details = fmt::format(
      "The RAW helper decodes the file to linear floats; the client cuts {0}×{0} tiles (with\n"
      "overlap and mirrored edges), converts them to linear Rec. 2020, has the AI helper\n"
      "denoise each, and joins them into an sRGB preview. Needs the denoise extension.",
      kTile);
  return {
      {"denoise", "RAW OUT.png", "denoise a RAW file with the RAW denoiser, tile by tile", details,
       {{"size", "N", "decode with the longer side at most N pixels (default 2560)"},
        {"exposure", "EV", "brighten the preview by EV stops"},
        {"before", "FILE.png", "also write the preview before denoising"}, kQualityOption},
       2, 2, run_denoise},
  };
}

}  // namespace lumaret::client
