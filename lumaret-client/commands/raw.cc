// "raw" and "kelvin": the RAW helper by hand.
#include "lumaret-client/commands/raw.h"

#include <cmath>

#include "lumaret-client/cli.h"
#include "lumaret-client/helpers/batch.h"
#include "lumaret-client/helpers/raw.h"
#include "lumaret-client/output.h"
#include "lumaret-client/pictures/photo.h"
#include "lumaret-client/platform/raw_orientation.h"
#include "lumaret-client/usage.h"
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

// The helper writes the shortest text that reads back to its float; read as
// a double it prints the same digits again.
Result<double> json_number(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return fail("unexpected number from lumaret-raw-helper: {}", text);
  return value;
}

Result<BatchResult> kelvin_job(const BatchInput& input, HelperSlot& slot) {
  if (auto usable = check_raw_path(input.path); !usable) return std::unexpected(usable.error());
  const auto start = Clock::now();
  auto helper = slot.take();
  if (!helper) return std::unexpected(helper.error());
  auto white = as_shot_white(**helper, input.path);
  if (!white) return std::unexpected(white.error());
  slot.release();
  auto temperature = json_number(white->temperature);
  if (!temperature) return std::unexpected(temperature.error());
  auto tint = json_number(white->tint);
  if (!tint) return std::unexpected(tint.error());
  BatchResult result;
  result.fields = Json{{"temperature", *temperature}, {"tint", *tint}};
  result.helper_seconds = seconds_since(start);
  return result;
}

}  // namespace

static Status run_raw(const Args& args) {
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
  auto quality = jpeg_quality(args);
  if (!quality) return std::unexpected(quality.error());
  const std::string& in = args.positional[0];
  const std::string& out = args.positional[1];
  auto linear = decode_raw(in, request);
  if (!linear) return std::unexpected(linear.error());
  const Image preview = encode_upright(*linear, in, *exposure);
  if (auto written = write_image(preview, out, *quality); !written) return written;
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

static Status run_kelvin_json(const Args& args) {
  return run_batch(args, {"lumaret-raw-helper", "files", kelvin_job, {}});
}

static Status run_kelvin(const Args& args) {
  if (args.has("json")) return run_kelvin_json(args);
  auto white = as_shot_white(args.positional[0]);
  if (!white) return std::unexpected(white.error());
  say("{}: {} K, tint {}\n", args.positional[0], white->temperature, white->tint);
  return {};
}

std::vector<Command> raw_commands() {
  return {
      {"raw", "RAW OUT.png", "decode a camera RAW file; write an sRGB preview",
       "The RAW helper decodes to linear floating-point RGB in the sensor's order (camera white\n"
       "balance); the preview encodes those values with the sRGB curve, clipping above 1, and is\n"
       "turned upright by the orientation the file stores. --region is taken in the sensor's order.",
       {{"size", "N", "longer side at most N pixels (default 2560)"},
        {"untouched", "", "full size, without noise reduction and sharpening"},
        {"region", "X,Y,W,H", "a part of the full-size picture, as fractions"},
        {"exposure", "EV", "brighten (or darken, negative) the preview by EV stops"}, kQualityOption},
       2, 2, run_raw},
      {"kelvin", "RAW | --json RAW...", "the as-shot white balance of a RAW file: temperature and tint",
       "With --json, one line per file, in the order given: {\"file\", \"temperature\", \"tint\"},\n"
       "or {\"file\", \"error\"} (a file that holds no as-shot white balance among them).",
       with_batch_options({}, false), 1, kAnyCount, run_kelvin,
       [](const Args& args) { return check_batch(args, 1, 1, "RAW"); }},
  };
}

}  // namespace lumaret::client
