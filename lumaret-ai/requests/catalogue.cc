#include "lumaret-ai/requests/catalogue.h"

#include "lumaret-ai/catalogue.h"

namespace lumaret::ai {

Result<Reply> serve_models(Context&, const Request&, std::span<const std::uint8_t>) {
  return Reply{" " + catalogue::describe(catalogue::catalogue()), {}};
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

}  // namespace lumaret::ai
