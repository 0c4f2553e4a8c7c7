#include "lumaret-ai/requests/catalogue.h"

#include "lumaret-ai/catalogue.h"
#include "lumaret-ai/context.h"
#include "lumaret-ai/protocol/extensions.h"

namespace lumaret::ai {
namespace {

using enum Arguments;

Result<Reply> serve_models(Context&, const Request&, std::span<const std::uint8_t>) {
  return Reply{" " + extensions::describe(catalogue::catalogue()), {}};
}

Result<Reply> serve_model_prepare(Context&, const Request& request, std::span<const std::uint8_t>) {
  if (auto done = catalogue::prepare(request.name); !done) return std::unexpected(std::move(done.error()));
  return ok();
}

Result<Reply> serve_model_progress(Context&, const Request& request, std::span<const std::uint8_t>) {
  const auto [present, expected] = catalogue::progress(request.name);
  return ok(present, expected);
}

// The loop's slots are left alone: a removed model it holds stays usable.
Result<Reply> serve_model_remove(Context&, const Request& request, std::span<const std::uint8_t>) {
  if (auto done = catalogue::uninstall(request.name); !done) return std::unexpected(std::move(done.error()));
  return ok();
}

constexpr Command kCommands[] = {
    {.word = "models", .handle = serve_models},
    {.word = "model-prepare", .arguments = Required, .parse = parse_name, .handle = serve_model_prepare},
    {.word = "model-progress", .arguments = Required, .parse = parse_name, .handle = serve_model_progress},
    {.word = "model-remove", .arguments = Required, .parse = parse_name, .handle = serve_model_remove},
};

}  // namespace

std::span<const Command> catalogue_commands() { return kCommands; }

}  // namespace lumaret::ai
