// "raw" and "kelvin": the RAW helper by hand.
#include <cmath>

#include "lumaret-client/batch.h"
#include "lumaret-client/cli.h"
#include "lumaret-client/output.h"
#include "lumaret-client/platform/raw_orientation.h"
#include "lumaret-client/raw.h"
#include "lumaret-core/numbers.h"

namespace lumaret::client {
namespace {

Result<RawRegion> parse_region(const std::string& text) {
  double values[4];
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const auto comma = text.find(',', start);
    if ((comma == std::string::npos) != (i == 3)) return fail(usage_error(fmt::format("--region wants X,Y,W,H (fractions), not `{}`", text)));
    const auto end = comma == std::string::npos ? text.size() : comma;
    const auto value = core::parse_finite<double>(std::string_view(text).substr(start, end - start));
    if (!value) return fail(usage_error(fmt::format("--region wants X,Y,W,H (fractions), not `{}`", text)));
    values[i] = *value;
    start = end + 1;
  }
  const RawRegion region{values[0], values[1], values[2], values[3]};
  // The part of the picture it covers must hold at least some of it.
  if (!(region.w > 0 && region.h > 0 && region.x < 1 && region.y < 1 && region.x + region.w > 0 &&
        region.y + region.h > 0))
    return fail(usage_error(
        fmt::format("--region `{}` is empty: W and H must be above 0 and the region must overlap 0…1", text)));
  return region;
}

}  // namespace

Status run_raw(const Args& args) {
  RawRequest request;
  auto size = args.whole("size", 2560, 1);
  if (!size) return std::unexpected(size.error());
  request.max_side = *size;
  request.untouched = args.has("untouched");
  if (auto region = args.get("region")) {
    auto parsed = parse_region(*region);
    if (!parsed) return std::unexpected(parsed.error());
    request.region = *parsed;
  }
  if ((args.has("size") ? 1 : 0) + (request.untouched ? 1 : 0) + (request.region ? 1 : 0) > 1)
    return fail(usage_error("--size, --untouched and --region exclude each other"));
  auto exposure = args.real("exposure", 0);
  if (!exposure) return std::unexpected(exposure.error());
  const std::string& in = args.positional[0];
  const std::string& out = args.positional[1];
  auto linear = decode_raw(in, request);
  if (!linear) return std::unexpected(linear.error());
  const Image preview = encode_upright(*linear, in, *exposure);
  if (auto written = write_image(preview, out); !written) return written;
  double peak = 0;
  for (float v : linear->pixels) peak = std::max(peak, static_cast<double>(v));
  // Only a region's reply tells the full size; for the others the file's header does.
  std::string full = fmt::format(" of {}×{}", linear->full_width, linear->full_height);
  if (!request.region) {
    const auto size = platform::raw_full_size(in);
    full = size ? fmt::format(" of {}×{}", size->width, size->height) : "";
  }
  const std::string turned =
      preview.width == linear->width ? "" : fmt::format(" ({}×{}, turned upright)", preview.width, preview.height);
  say("{}: {}×{}{} at ({}, {}), linear peak {:.3f}, written to {}{}\n", in, linear->width, linear->height, full,
      linear->x, linear->y, peak, out, turned);
  return {};
}

Status run_kelvin(const Args& args) {
  if (args.has("json")) return run_kelvin_json(args);
  auto white = as_shot_white(args.positional[0]);
  if (!white) return std::unexpected(white.error());
  say("{}: {} K, tint {}\n", args.positional[0], white->temperature, white->tint);
  return {};
}

}  // namespace lumaret::client
