#include "lumaret-ai/requests/packages.h"

#include <cstring>
#include <vector>

#include "lumaret-ai/packages/rawdenoise.h"
#include "lumaret-ai/analysis/segmenter.h"

namespace lumaret::ai {
namespace {

// Payload floats are little-endian, the byte order of every machine we run on.
static_assert(std::endian::native == std::endian::little);

}  // namespace

Result<Reply> serve_sam_ready(Context&, const Request&, std::span<const std::uint8_t>) {
  return ok(Segmenter::is_ready() ? 1 : 0);
}

Result<Reply> serve_sam_prepare(Context&, const Request&, std::span<const std::uint8_t>) {
  auto path = Segmenter::package();
  if (!path) return std::unexpected(std::move(path.error()));
  return ok();
}

Result<Reply> serve_sam_open(Context& context, const Request&, std::span<const std::uint8_t>) {
  auto opened = filled(context.slots.segmenter);
  if (!opened) return std::unexpected(std::move(opened.error()));
  (*opened)->load_faster();
  return ok();
}

Result<Reply> serve_sam_encode(Context& context, const Request& request, std::span<const std::uint8_t> payload) {
  auto opened = filled(context.slots.segmenter);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (auto done = (*opened)->encode(payload, request.width, request.height); !done)
    return std::unexpected(std::move(done.error()));
  return ok();
}

Result<Reply> serve_sam_mask(Context& context, const Request& request, std::span<const std::uint8_t> payload) {
  if (!context.slots.segmenter) return fail("no picture encoded");
  std::vector<sam::PromptPoint> points(payload.size() / sizeof(sam::PromptPoint));
  static_assert(sizeof(sam::PromptPoint) == 12);
  if (!points.empty()) std::memcpy(points.data(), payload.data(), points.size() * sizeof(sam::PromptPoint));
  auto mask = context.slots.segmenter->mask(points, request.whole);
  if (!mask) return std::unexpected(std::move(mask.error()));
  Reply reply = ok(mask->first);
  reply.view = mask->second;
  return reply;
}

Result<Reply> serve_rawdenoise_ready(Context&, const Request&, std::span<const std::uint8_t>) {
  return ok(rawdenoise::Denoiser::is_ready() ? 1 : 0);
}

Result<Reply> serve_rawdenoise_prepare(Context&, const Request&, std::span<const std::uint8_t>) {
  if (auto done = rawdenoise::Denoiser::prepare(); !done) return std::unexpected(std::move(done.error()));
  return ok();
}

Result<Reply> serve_rawdenoise(Context& context, const Request&, std::span<const std::uint8_t> payload) {
  // The payload buffer comes from operator new, aligned for floats, so the
  // tile goes to the runtime without a copy; the fallback never runs in practice.
  std::vector<float> copy;
  std::span<const float> tile;
  if (reinterpret_cast<std::uintptr_t>(payload.data()) % alignof(float) == 0) {
    tile = {reinterpret_cast<const float*>(payload.data()), payload.size() / sizeof(float)};
  } else {
    copy.resize(payload.size() / sizeof(float));
    std::memcpy(copy.data(), payload.data(), copy.size() * sizeof(float));
    tile = copy;
  }
  auto denoiser = filled(context.slots.rawdenoise);
  if (!denoiser) return std::unexpected(std::move(denoiser.error()));
  auto result = (*denoiser)->denoise_bytes(tile);
  if (!result) return std::unexpected(std::move(result.error()));
  return ok_view(*result);
}

}  // namespace lumaret::ai
