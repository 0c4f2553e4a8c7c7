#include "lumaret-ai/requests/store.h"

#include "lumaret-ai/download.h"
#include "lumaret-ai/settings.h"

namespace lumaret::ai {

Result<Reply> serve_parts_prepare(Context&, const Request&, std::span<const std::uint8_t>) {
  auto path = ensure_model(settings::parts());
  if (!path) return std::unexpected(std::move(path.error()));
  return ok();
}

}  // namespace lumaret::ai
