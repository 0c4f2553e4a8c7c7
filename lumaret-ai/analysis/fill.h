// The object-removal engine the request loop holds: LaMa, or the diffusion
// remover once it is installed.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "lumaret-ai/generative/diffusion.h"
#include "lumaret-ai/generative/diffusion_sampler.h"
#include "lumaret-ai/analysis/lama.h"
#include "lumaret-ai/generative/progress.h"
#include "lumaret-ai/imaging/planar_bytes.h"
#include "lumaret-core/result.h"

namespace lumaret::ai {

// Either engine takes the same picture and mask and gives the same picture
// back, so one request serves both.
static_assert(lama::kPictureBytes == diffusion::kPictureBytes && lama::kMaskBytes == diffusion::kMaskBytes);

// A filled picture: the diffusion remover's RGB bytes, or LaMa's planar
// output, made into bytes as it is written.
using FilledPicture = std::variant<std::vector<std::uint8_t>, PlanarPicture>;

struct Fill {
  std::variant<lama::Inpainter, diffusion::Remover> engine;

  bool is_diffusion() const { return std::holds_alternative<diffusion::Remover>(engine); }

  // True for LaMa once the diffusion remover has been installed: the next
  // removal opens the remover in its place.
  bool superseded() const { return !is_diffusion() && diffusion::Remover::is_ready(); }

  // The diffusion remover when it is installed, else LaMa (downloaded when
  // missing).
  static Result<Fill> open();

  // Whether either engine is installed; nothing is opened or downloaded.
  static bool is_ready();

  // Makes sure the LaMa model file is present; opens nothing.
  static Status prepare();

  // Fills the masked part of a 512 × 512 RGB picture (mask 512 × 512, one byte
  // per pixel) and returns 512 × 512 RGB. The diffusion remover runs nine of
  // its ten steps from `seed`, reporting each to `progress`, which may stop
  // it; LaMa uses neither.
  Result<FilledPicture> inpaint(std::span<const std::uint8_t> picture, std::span<const std::uint8_t> mask,
                                            std::uint32_t seed, const ProgressFn& progress);
};

}  // namespace lumaret::ai
