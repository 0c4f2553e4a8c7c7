#include "lumaret-ai/commands.h"

#include "lumaret-ai/requests/analysis.h"
#include "lumaret-ai/requests/catalogue.h"
#include "lumaret-ai/requests/generative.h"
#include "lumaret-ai/requests/packages.h"
#include "lumaret-ai/requests/removal.h"
#include "lumaret-ai/requests/store.h"

namespace lumaret::ai {
namespace {

using enum Arguments;

constexpr Command kCommands[] = {
    {.word = "models", .handle = serve_models},
    {.word = "model-prepare", .arguments = Required, .parse = parse_name, .handle = serve_model_prepare},
    {.word = "model-progress", .arguments = Required, .parse = parse_name, .handle = serve_model_progress},
    {.word = "model-remove", .arguments = Required, .parse = parse_name, .handle = serve_model_remove},

    {.word = "sam-ready", .handle = serve_sam_ready},
    {.word = "sam-prepare", .handle = serve_sam_prepare},
    {.word = "sam-open", .handle = serve_sam_open},
    {.word = "sam-encode", .arguments = Required, .parse = parse_size, .payload = picture_bytes,
     .limit = kMaxPictureBytes, .handle = serve_sam_encode},
    {.word = "sam-mask", .arguments = Required, .parse = parse_points, .payload = points_bytes,
     .limit = kMaxPoints * kPointBytes, .handle = serve_sam_mask},

    {.word = "lama-ready", .handle = serve_lama_ready},
    {.word = "lama-best", .handle = serve_lama_best},
    {.word = "lama-prepare", .handle = serve_lama_prepare},
    {.word = "lama-warm", .handle = serve_lama_warm},
    {.word = "lama", .arguments = Optional, .parse = parse_seed, .payload = bytes<kLamaPicture + kLamaMask>,
     .cancellable = true, .handle = serve_lama},

    {.word = "parts-ready", .handle = serve_parts_ready},
    {.word = "parts-prepare", .handle = serve_parts_prepare},
    {.word = "parts", .payload = bytes<kPartsPicture>, .handle = serve_parts},
    {.word = "depth-ready", .handle = serve_depth_ready},
    {.word = "depth", .payload = bytes<kDepthPicture>, .sink = sink_depth, .handle = serve_depth},
    {.word = "faces", .payload = bytes<kFacesPicture>, .sink = sink_faces, .handle = serve_faces},
    {.word = "embed", .arguments = Required, .parse = parse_count, .payload = crops_bytes,
     .limit = kMaxCrops * kEmbedCrop, .handle = serve_embed},

    {.word = "rawdenoise-ready", .handle = serve_rawdenoise_ready},
    {.word = "rawdenoise-prepare", .handle = serve_rawdenoise_prepare},
    {.word = "rawdenoise", .payload = bytes<kRawdenoiseFloats * 4>, .handle = serve_rawdenoise},

    {.word = "expand", .arguments = Optional, .parse = parse_expand, .payload = bytes<kExpandPicture + kExpandMask>,
     .cancellable = true, .handle = serve_expand},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace lumaret::ai
