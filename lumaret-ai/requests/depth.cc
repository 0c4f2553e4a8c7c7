#include "lumaret-ai/requests/depth.h"

#include "lumaret-ai/analysis/depth.h"
#include "lumaret-ai/context.h"

namespace lumaret::ai {
namespace {

// "ok 1" when the model file is in the models directory.
Result<Reply> serve_depth_ready(Context&, const Request&, std::span<const std::uint8_t>) {
  return ok(depth::Estimator::is_ready() ? 1 : 0);
}

// Converts the picture into the model input as it arrives.
void sink_depth(Context& context, const Request&, std::uint64_t offset, std::span<const std::uint8_t> piece) {
  depth::fill_input(piece, static_cast<std::size_t>(offset / 3), sink_input(context, depth::kInputFloats));
}

// "ok", then one byte per pixel.
Result<Reply> serve_depth(Context& context, const Request&, std::span<const std::uint8_t>) {
  auto estimator = filled(context.slots.depth);
  if (!estimator) return std::unexpected(estimator.error());
  auto map = (*estimator)->estimate_input(context.slots.model_input);
  if (!map) return std::unexpected(map.error());
  return ok_bytes(std::move(*map));
}

constexpr Command kCommands[] = {
    {.word = "depth-ready", .handle = serve_depth_ready},
    {.word = "depth", .payload = bytes<depth::kPictureBytes>, .sink = sink_depth, .handle = serve_depth},
};

}  // namespace

std::span<const Command> depth_commands() { return kCommands; }

}  // namespace lumaret::ai
