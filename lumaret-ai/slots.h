// The models the request loop holds: each slot is filled by the first request
// that needs it and kept until the process ends; a failed open leaves it empty.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "lumaret-ai/analysis/fill.h"
#include "lumaret-ai/analysis/depth.h"
#include "lumaret-ai/analysis/face_embed.h"
#include "lumaret-ai/analysis/parts.h"
#include "lumaret-ai/analysis/yunet.h"
#include "lumaret-ai/packages/rawdenoise.h"
#include "lumaret-ai/analysis/segmenter.h"
#include "lumaret-ai/generative/expand.h"
#include "lumaret-core/result.h"

namespace lumaret::ai {

struct Slots {
  std::optional<Fill> fill;
  std::optional<yunet::Detector> faces;
  // The input of the model whose command has a payload sink, filled as the
  // picture arrives. One request runs at a time and each fills it whole, so
  // those commands share it.
  std::vector<float> model_input;
  // The resize of the picture that "sam-encode" is taking in, into model_input.
  std::optional<Result<LanczosStream>> sam_intake;
  std::optional<FaceEmbedder> embedder;
  std::optional<depth::Estimator> depth;
  std::optional<parts::Parser> parts;
  std::optional<Segmenter> segmenter;
  std::optional<rawdenoise::Denoiser> rawdenoise;
  std::optional<expand::Expander> expander;
};

// The model in `slot`, opened with `open()` first when the slot is empty or
// `replace` is set (a model superseded by a better one). A failed open leaves
// the slot as it was, so the next request tries again.
template <class Model, class Open>
Result<Model*> filled(std::optional<Model>& slot, Open open, bool replace = false) {
  if (!slot || replace) {
    auto opened = open();
    if (!opened) return std::unexpected(std::move(opened.error()));
    slot.emplace(std::move(*opened));
  }
  return &*slot;
}

// The same with the model's own `Model::open()`.
template <class Model>
Result<Model*> filled(std::optional<Model>& slot) {
  return filled(slot, [] { return Model::open(); });
}

}  // namespace lumaret::ai
