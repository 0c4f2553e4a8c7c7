/*
 * Scores the parts of a 256 × 256 portrait: RGB bytes are scaled to floats in a buffer the parser
 * keeps, run through the session, and the scores turned back into bytes. Opening checks the
 * graph's first input and output; parse checks the sizes. The buffer is shared between calls, so
 * calls to parse on one Parser must not overlap.
 */
#include "lumaret-ai/analysis/parts.h"

#include "lumaret-ai/analysis/file_session.h"
#include "lumaret-ai/protocol/settings.h"
#include "lumaret-ai/imaging/planar_bytes.h"
#include "lumaret-ai/runtime/session.h"
#include "lumaret-ai/imaging/vector_clones.h"

namespace lumaret::ai::parts {
namespace {

// The input and output are the graph's first, whatever their names.
constexpr TensorSpec kTensors[] = {
    {Port::Input, "", Element::Float32},
    {Port::Output, "", Element::Float32, "parts output"},
};
constexpr GraphSpec kGraph{"model", kTensors};

LUMARET_VECTOR_CLONES
void scaled_floats(const std::uint8_t* __restrict in, float* __restrict out, std::size_t count) {
  in_blocks(count, [&](std::size_t i) { out[i] = static_cast<float>(in[i]) / 255.0f; });
}

}  // namespace

void fill_input(std::span<const std::uint8_t> picture, std::span<float> out) {
  // The count comes from the picture, so out must hold at least as many floats.
  scaled_floats(picture.data(), out.data(), picture.size());
}

std::vector<std::uint8_t> quantise(std::span<const float> scores) {
  std::vector<std::uint8_t> bytes(scores.size());
  // A score of 0.5 scales to 127.5 and so becomes byte 128.
  scaled_bytes(scores, 255.0f, bytes);
  return bytes;
}

Parser::Parser(SingleSession session) : session_(std::move(session)), tensor_(kPictureBytes) {}

Result<Parser> Parser::open() { return open_model<Parser>(open_single(settings::parts(), kGraph)); }

Result<Parser> Parser::open_at(const std::filesystem::path& path) {
  return open_model<Parser>(SingleSession::open_at(path, kGraph));
}

bool Parser::is_ready() { return SingleSession::is_ready(settings::parts()); }

Result<std::vector<std::uint8_t>> Parser::parse(std::span<const std::uint8_t> picture) {
  if (picture.size() != kPictureBytes) return fail("picture must be {0}×{0} RGB", kSide);
  fill_input(picture, tensor_);
  // Channels come last, as in the picture's own bytes, so nothing is reordered into planes.
  constexpr std::int64_t shape[] = {1, kSide, kSide, 3};
  auto results = session_.run(tensor_, shape);
  if (!results) return std::unexpected(results.error());
  auto view = context(float_output(results->front()), "parts output");
  if (!view) return fail(session_.named(std::move(view.error())));
  if (view->values.size() != kMapSize)
    return fail(session_.named(Error(fmt::format("parts model returned {} values", view->values.size()))));
  return quantise(view->values);
}

}  // namespace lumaret::ai::parts
