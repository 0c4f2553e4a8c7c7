#include "lumaret-ai/requests/parts.h"

#include "lumaret-ai/analysis/parts.h"
#include "lumaret-ai/context.h"
#include "lumaret-ai/store/download.h"
#include "lumaret-ai/protocol/settings.h"

namespace lumaret::ai {
namespace {

// "ok 1" when the model file is in the models directory.
Result<Reply> serve_parts_ready(Context&, const Request&, std::span<const std::uint8_t>) {
  return ok(parts::Parser::is_ready() ? 1 : 0);
}

// The model file verified or downloaded; nothing is opened.
Result<Reply> serve_parts_prepare(Context&, const Request&, std::span<const std::uint8_t>) {
  auto path = ensure_model(settings::parts());
  if (!path) return std::unexpected(std::move(path.error()));
  return ok();
}

// "ok", then six bytes per pixel.
Result<Reply> serve_parts(Context& context, const Request&, std::span<const std::uint8_t> payload) {
  auto parser = filled(context.slots.parts);
  if (!parser) return std::unexpected(parser.error());
  auto map = (*parser)->parse(payload);
  if (!map) return std::unexpected(map.error());
  return ok_bytes(std::move(*map));
}

constexpr Command kCommands[] = {
    {.word = "parts-ready", .handle = serve_parts_ready},
    {.word = "parts-prepare", .handle = serve_parts_prepare},
    {.word = "parts", .payload = bytes<parts::kPictureBytes>, .handle = serve_parts},
};

}  // namespace

std::span<const Command> parts_commands() { return kCommands; }

}  // namespace lumaret::ai
