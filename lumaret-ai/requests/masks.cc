#include "lumaret-ai/requests/masks.h"

#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "lumaret-ai/analysis/segmenter.h"
#include "lumaret-ai/context.h"

namespace lumaret::ai {
namespace {

using enum Arguments;

// A point travels as its three floats, x, y and label, little-endian: the
// byte order of every machine we run on.
static_assert(sizeof(sam::PromptPoint) == 12);
static_assert(std::endian::native == std::endian::little);

// Bounds on what a request line can claim, far above real pictures and
// point lists: a request past them is drained and refused instead of
// allocating what the line says.
constexpr std::uint64_t kMaxPictureBytes = 1ull << 30;  // 357 megapixels of RGB
constexpr std::uint64_t kMaxPoints = 1u << 20;          // 12 MiB of points

// Wide because two claimed 32-bit sides times 3 do not fit in 64 bits.
unsigned __int128 picture_bytes(const Request& request) {
  return static_cast<unsigned __int128>(request.width) * request.height * 3;
}
unsigned __int128 points_bytes(const Request& request) {
  return static_cast<unsigned __int128>(request.count) * sizeof(sam::PromptPoint);
}

// "ok 1" when the package is in the models directory (not verified).
Result<Reply> serve_sam_ready(Context&, const Request&, std::span<const std::uint8_t>) {
  return ok(Segmenter::is_ready() ? 1 : 0);
}

// Verifies or downloads the package; holds nothing.
Result<Reply> serve_sam_prepare(Context&, const Request&, std::span<const std::uint8_t>) {
  auto path = Segmenter::package();
  if (!path) return std::unexpected(std::move(path.error()));
  return ok();
}

// Opens the segmenter into its slot when empty, then starts the faster
// encoder's build.
Result<Reply> serve_sam_open(Context& context, const Request&, std::span<const std::uint8_t>) {
  auto opened = filled(context.slots.segmenter);
  if (!opened) return std::unexpected(std::move(opened.error()));
  (*opened)->load_faster();
  return ok();
}

// Resizes the picture into the encoder's tensor as it arrives, on the
// cores, so that little is left to do once its last byte came.
void sink_sam_encode(Context& context, const Request& request, std::uint64_t offset,
                     std::span<const std::uint8_t> piece) {
  auto& intake = context.slots.sam_intake;
  if (offset == 0)
    intake = sam::preprocess_stream(request.width, request.height,
                                    sink_input(context, 3 * std::size_t{sam::kSide} * sam::kSide));
  if (intake && *intake) (*intake)->feed(piece);
}

// Encodes the w × h RGB payload, replacing the picture encoded before.
Result<Reply> serve_sam_encode(Context& context, const Request& request, std::span<const std::uint8_t>) {
  auto intake = std::exchange(context.slots.sam_intake, std::nullopt);
  auto opened = filled(context.slots.segmenter);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Status done;
  if (!intake) {
    // No payload, no intake: an empty picture, refused as encode refuses it.
    done = (*opened)->encode({}, request.width, request.height);
  } else if (!*intake) {
    done = std::unexpected(std::move(intake->error()));
  } else {
    done = (*intake)->finish();
    intake.reset();  // its rows are not held through the encoder's run
    if (done) done = (*opened)->encode_tensor(context.slots.model_input);
  }
  if (!done) return std::unexpected(std::move(done.error()));
  return ok();
}

// "ok {side}", then side × side mask bytes for the points on the encoded
// picture; never opens the segmenter.
Result<Reply> serve_sam_mask(Context& context, const Request& request, std::span<const std::uint8_t> payload) {
  if (!context.slots.segmenter) return fail("no picture encoded");
  std::vector<sam::PromptPoint> points(payload.size() / sizeof(sam::PromptPoint));
  if (!points.empty()) std::memcpy(points.data(), payload.data(), points.size() * sizeof(sam::PromptPoint));
  auto mask = context.slots.segmenter->mask(points, request.whole);
  if (!mask) return std::unexpected(std::move(mask.error()));
  Reply reply = ok(mask->first);
  reply.view = mask->second;
  return reply;
}

constexpr Command kCommands[] = {
    {.word = "sam-ready", .handle = serve_sam_ready},
    {.word = "sam-prepare", .handle = serve_sam_prepare},
    {.word = "sam-open", .handle = serve_sam_open},
    {.word = "sam-encode", .arguments = Required, .parse = parse_size, .payload = picture_bytes,
     .limit = kMaxPictureBytes, .sink = sink_sam_encode, .handle = serve_sam_encode},
    {.word = "sam-mask", .arguments = Required, .parse = parse_points, .payload = points_bytes,
     .limit = kMaxPoints * sizeof(sam::PromptPoint), .handle = serve_sam_mask},
};

}  // namespace

std::span<const Command> masks_commands() { return kCommands; }

}  // namespace lumaret::ai
