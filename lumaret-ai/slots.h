// The models the request loop holds: each slot is filled by the first request
// that needs it and kept until the process ends; a failed open leaves it empty.
#pragma once

#include <filesystem>
#include <optional>

#include "lumaret-ai/fill.h"
#include "lumaret-ai/depth.h"
#include "lumaret-ai/face_embed.h"
#include "lumaret-ai/parts.h"
#include "lumaret-ai/yunet.h"
#include "lumaret-ai/rawdenoise.h"
#include "lumaret-ai/segmenter.h"
#include "lumaret-ai/expand.h"

namespace lumaret::ai {

class Writer;

struct Slots {
  std::optional<Fill> fill;
  std::optional<yunet::Detector> faces;
  std::optional<FaceEmbedder> embedder;
  std::optional<depth::Estimator> depth;
  std::optional<parts::Parser> parts;
  std::optional<Segmenter> segmenter;
  std::optional<rawdenoise::Denoiser> rawdenoise;
  std::optional<expand::Expander> expander;
};

// What a request's operation may use besides its payload: the loop's model
// slots, and for cancellable runs the output (for step lines) and the flag.
struct Context {
  Slots& slots;
  Writer& out;
  const std::filesystem::path& flag;
};

}  // namespace lumaret::ai
