// What a request handler is given and gives back: the request's context and
// its reply. Below the handlers, so they need nothing of the loop itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

// Bytes that a reply makes a piece at a time: make(offset, out) fills `out`
// with the payload's bytes from `offset`.
using MakeBytes = std::function<void(std::size_t offset, std::span<std::uint8_t> out)>;

// The pieces of a made payload: whole RGB pixels and whole vectors of 16 of
// them, and no more than a pipe holds, so that the reader takes each piece
// while the next is made.
inline constexpr std::size_t kReplyPiece = 48 * 1360;

// A success: the reply line's text after "ok" ("" or " 3" or " 3 4") and the
// reply payload: owned bytes, or a view of bytes that a model keeps until its
// next request (written from there, never copied), or `made` bytes from
// `make`, piece by piece (kReplyPiece) as they are written.
struct Reply {
  std::string values;
  std::vector<std::uint8_t> payload;
  std::span<const std::uint8_t> view;
  std::size_t made = 0;
  MakeBytes make;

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
Reply ok_made(std::size_t size, MakeBytes make);

}  // namespace lumaret::ai
