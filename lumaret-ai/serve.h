// The AI helper's request loop: one request at a time, each answered fully
// (step lines, reply line, reply payload, flush) before the next is read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lumaret-ai/slots.h"
#include "lumaret-ai/wire.h"
#include "lumaret-core/result.h"

namespace lumaret::ai {

// A success: the reply line's text after "ok" ("" or " 3" or " 3 4") and the
// reply payload: owned bytes, or a view of bytes that a model keeps until its
// next request (written from there, never copied).
struct Reply {
  std::string values;
  std::vector<std::uint8_t> payload;
  std::span<const std::uint8_t> view;

  std::span<const std::uint8_t> bytes() const { return view.empty() ? std::span(payload) : view; }
};

Reply ok();
Reply ok(std::uint64_t value);
Reply ok(std::uint64_t a, std::uint64_t b);
Reply ok_bytes(std::vector<std::uint8_t> payload);
Reply ok_floats(std::span<const float> values);
Reply ok_view(std::span<const std::uint8_t> bytes);

// Serves until the end of input (success) or a fatal input or output failure
// (an error; nothing was written for the request in progress).
Status serve(Reader& in, Writer& out);

}  // namespace lumaret::ai
