#include "lumaret-ai/context.h"

#include <bit>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace lumaret::ai {

std::span<float> sink_input(Context& context, std::size_t floats) {
  context.slots.model_input.resize(floats);
  return context.slots.model_input;
}

Reply ok() { return {}; }
Reply ok(std::uint64_t value) { return {fmt::format(" {}", value), {}}; }
Reply ok(std::uint64_t a, std::uint64_t b) { return {fmt::format(" {} {}", a, b), {}}; }
Reply ok_bytes(std::vector<std::uint8_t> payload) { return {"", std::move(payload), {}}; }
Reply ok_view(std::span<const std::uint8_t> bytes) { return {"", {}, bytes}; }
Reply ok_made(std::size_t size, MakeBytes make) { return {"", {}, {}, size, std::move(make)}; }
Reply ok_floats(std::span<const float> values) {
  // Floats travel little-endian, the byte order of every machine we run on.
  static_assert(std::endian::native == std::endian::little);
  std::vector<std::uint8_t> bytes(values.size_bytes());
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());  // an empty span may hold no pointer
  return ok_bytes(std::move(bytes));
}

}  // namespace lumaret::ai
