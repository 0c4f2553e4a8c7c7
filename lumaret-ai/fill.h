// The object-removal engine the request loop holds: LaMa, or the diffusion
// remover once it is installed.
#pragma once

#include <variant>

#include "lumaret-ai/diffusion.h"
#include "lumaret-ai/lama.h"
#include "lumaret-core/result.h"

namespace lumaret::ai {

struct Fill {
  std::variant<lama::Inpainter, diffusion::Remover> engine;

  bool is_diffusion() const { return std::holds_alternative<diffusion::Remover>(engine); }

  // The diffusion remover when it is installed, else LaMa (downloaded when
  // missing).
  static Result<Fill> open();

  // Makes sure the LaMa model file is present; opens nothing.
  static Status prepare();
};

}  // namespace lumaret::ai
