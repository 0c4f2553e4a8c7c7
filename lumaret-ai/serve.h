// The AI helper's request loop: one request at a time, each answered fully
// (step lines, reply line, reply payload, flush) before the next is read.
#pragma once

#include <span>

#include "lumaret-ai/context.h"
#include "lumaret-ai/request.h"
#include "lumaret-ai/wire.h"
#include "lumaret-core/result.h"

namespace lumaret::ai {

// Serves the requests of `commands` (requests/commands.h: the helper's
// table) until the end of input (success) or a fatal input or output failure
// (an error; nothing was written for the request in progress).
Status serve(Reader& in, Writer& out, std::span<const Command> commands);

}  // namespace lumaret::ai
