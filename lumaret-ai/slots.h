// The models the request loop holds: each slot is filled by the first request
// that needs it and kept until the process ends; a failed open leaves it empty.
#pragma once

namespace lumaret::ai {

struct Slots {};

}  // namespace lumaret::ai
