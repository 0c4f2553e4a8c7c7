#include "lumaret-ai/fill.h"

#include "lumaret-ai/download.h"

namespace lumaret::ai {

Result<Fill> Fill::open() {
  if (diffusion::Remover::is_ready()) {
    auto remover = diffusion::Remover::open();
    if (!remover) return std::unexpected(remover.error());
    return Fill{std::move(*remover)};
  }
  auto inpainter = lama::Inpainter::open_with();
  if (!inpainter) return std::unexpected(inpainter.error());
  return Fill{std::move(*inpainter)};
}

Status Fill::prepare() {
  auto path = ensure_model(files::lama());
  if (!path) return std::unexpected(path.error());
  return {};
}

}  // namespace lumaret::ai
