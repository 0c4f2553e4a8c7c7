// The session of a model shipped as one file (LaMa, depth, parts, the face
// models): the store's verified copy, built by the runtime's recipe. Here,
// above both, because the runtime builds only from paths it is given and the
// store builds nothing.
#pragma once

#include <optional>

#include "lumaret-ai/runtime/coreml_options.h"
#include "lumaret-ai/runtime/onnx_model.h"
#include "lumaret-core/result.h"

namespace Ort {
struct Session;
}  // namespace Ort

namespace lumaret::ai {

struct ModelFile;

// A session over a model file: the copy in place, built while its digest is
// computed and handed out only once it matched, or else whatever
// ensure_model fetches; on Core ML only when `coreml` is given.
Result<Ort::Session> open_file_session(const ModelFile& file,
                                       const std::optional<CoreMlOptions>& coreml = std::nullopt);

// The same, checked against `graph` (check_graph).
Result<CheckedSession> open_checked(const ModelFile& file, const GraphSpec& graph,
                                    const std::optional<CoreMlOptions>& coreml = std::nullopt);

// One CPU session over `file`, through open_checked.
Result<SingleSession> open_single(const ModelFile& file, const GraphSpec& graph);

}  // namespace lumaret::ai
