// What a request handler is given and gives back: the request's context and
// its reply. Below the handlers, so they need nothing of the loop itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "lumaret-ai/slots.h"

namespace lumaret::ai {

class Writer;

// What a request's operation may use besides its payload: the loop's model
// slots, and for cancellable runs the output (for step lines) and the flag.
struct Context {
  Slots& slots;
  Writer& out;
  const std::filesystem::path& flag;
};

// A success: the reply line's text after "ok" ("" or " 3" or " 3 4") and the
// reply payload: owned bytes, or a view of bytes that a model keeps until its
// next request (written from there, never copied).
struct Reply {
  std::string values;
  std::vector<std::uint8_t> payload;
  std::span<const std::uint8_t> view;

  std::span<const std::uint8_t> bytes() const { return view.empty() ? std::span(payload) : view; }
};

// The loop's shared model input (`Slots::model_input`) at `floats` values,
// for a payload sink about to fill it.
std::span<float> sink_input(Context& context, std::size_t floats);

Reply ok();
Reply ok(std::uint64_t value);
Reply ok(std::uint64_t a, std::uint64_t b);
Reply ok_bytes(std::vector<std::uint8_t> payload);
Reply ok_floats(std::span<const float> values);
Reply ok_view(std::span<const std::uint8_t> bytes);

}  // namespace lumaret::ai
