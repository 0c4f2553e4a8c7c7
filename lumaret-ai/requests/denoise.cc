#include "lumaret-ai/requests/denoise.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lumaret-ai/context.h"
#include "lumaret-ai/packages/rawdenoise.h"

namespace lumaret::ai {
namespace {

// Payload floats are little-endian, the byte order of every machine we run on.
static_assert(std::endian::native == std::endian::little);

// "ok 1" when the package is in the models directory (not verified).
Result<Reply> serve_rawdenoise_ready(Context&, const Request&, std::span<const std::uint8_t>) {
  return ok(rawdenoise::Denoiser::is_ready() ? 1 : 0);
}

// Fetches and verifies the package; nothing is opened.
Result<Reply> serve_rawdenoise_prepare(Context&, const Request&, std::span<const std::uint8_t>) {
  if (auto done = rawdenoise::Denoiser::prepare(); !done) return std::unexpected(std::move(done.error()));
  return ok();
}

// "ok", then the denoised tile's floats.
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

constexpr Command kCommands[] = {
    {.word = "rawdenoise-ready", .handle = serve_rawdenoise_ready},
    {.word = "rawdenoise-prepare", .handle = serve_rawdenoise_prepare},
    {.word = "rawdenoise", .payload = bytes<rawdenoise::kTileValues * sizeof(float)>, .handle = serve_rawdenoise},
};

}  // namespace

std::span<const Command> denoise_commands() { return kCommands; }

}  // namespace lumaret::ai
