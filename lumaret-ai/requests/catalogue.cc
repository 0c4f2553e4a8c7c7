#include "lumaret-ai/requests/catalogue.h"

#include "lumaret-ai/catalogue.h"

namespace lumaret::ai {

Result<Reply> serve_models(Context&, const Request&, std::span<const std::uint8_t>) {
  return Reply{" " + extensions::describe(extensions::catalogue()), {}};
}

Result<Reply> serve_model_prepare(Context&, const Request& request, std::span<const std::uint8_t>) {
  if (auto done = extensions::prepare(request.name); !done) return std::unexpected(std::move(done.error()));
  return ok();
}

Result<Reply> serve_model_progress(Context&, const Request& request, std::span<const std::uint8_t>) {
  const auto [present, expected] = extensions::progress(request.name);
  return ok(present, expected);
}

// The loop's slots are left alone: a removed model it holds stays usable.
Result<Reply> serve_model_remove(Context&, const Request& request, std::span<const std::uint8_t>) {
  if (auto done = extensions::uninstall(request.name); !done) return std::unexpected(std::move(done.error()));
  return ok();
}

}  // namespace lumaret::ai
