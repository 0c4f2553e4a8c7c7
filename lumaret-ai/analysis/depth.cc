#include "lumaret-ai/analysis/depth.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "lumaret-ai/analysis/file_session.h"
#include "lumaret-ai/protocol/settings.h"
#include "lumaret-ai/imaging/planar_bytes.h"
#include "lumaret-ai/runtime/session.h"
#include "lumaret-ai/imaging/vector_clones.h"

namespace lumaret::ai::depth {
namespace {

// The input and output are the graph's first, whatever their names.
constexpr TensorSpec kTensors[] = {
    {Port::Input, "", Element::Float32},
    {Port::Output, "", Element::Float32, "depth output"},
};
constexpr GraphSpec kGraph{"model", kTensors};

constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};

// IEEE 754 totalOrder as an ordinary integer order.
std::int32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

// 256 values per channel: a table costs less than two divisions per byte.
using ChannelTables = std::array<std::array<float, 256>, 3>;

ChannelTables channel_tables() {
  ChannelTables table;
  for (int c = 0; c < 3; ++c)
    for (int byte = 0; byte < 256; ++byte) table[c][byte] = (static_cast<float>(byte) / 255.0f - kMean[c]) / kStd[c];
  return table;
}

const ChannelTables kTables = channel_tables();

// to_byte clamps after scaling, which for t in 0 … 1 gives what clamping t
// first would.
LUMARET_VECTOR_CLONES
void stretch(const float* __restrict in, float lo, float range, std::uint8_t* __restrict out, std::size_t count) {
  in_blocks(count, [&](std::size_t i) { out[i] = to_byte((in[i] - lo) / range * 255.0f); });
}

}  // namespace

void fill_input(std::span<const std::uint8_t> picture, std::span<float> out) { fill_input(picture, 0, out); }

void fill_input(std::span<const std::uint8_t> pixels, std::size_t first, std::span<float> out) {
  const std::size_t count = std::min(pixels.size() / 3, kMapSize - std::min(first, kMapSize));
  const std::uint8_t* pixel = pixels.data();
  float* at = out.data() + first;
  for (std::size_t i = 0; i < count; ++i, pixel += 3) {
    at[i] = kTables[0][pixel[0]];
    at[kMapSize + i] = kTables[1][pixel[1]];
    at[2 * kMapSize + i] = kTables[2][pixel[2]];
  }
}

std::vector<std::uint8_t> spread(std::span<const float> values) {
  if (values.empty()) return {};
  std::vector<std::int32_t> sample;
  sample.reserve((values.size() - 1) / kSampleStep + 1);
  for (std::size_t i = 0; i < values.size(); i += kSampleStep) sample.push_back(total_order_key(values[i]));
  const std::size_t m = sample.size();
  // Only two ranks of the sorted sample are needed; selecting them gives the
  // same values as a full sort.
  const std::size_t lo_rank = m / 100, hi_rank = 99 * m / 100;
  std::nth_element(sample.begin(), sample.begin() + hi_rank, sample.end());
  std::nth_element(sample.begin(), sample.begin() + lo_rank, sample.begin() + hi_rank);
  auto value_of = [](std::int32_t key) { return std::bit_cast<float>(key < 0 ? key ^ 0x7fffffff : key); };
  const float lo = value_of(sample[lo_rank]);
  const float hi = value_of(sample[hi_rank]);
  const float range = std::fmax(hi - lo, kMinRange);

  std::vector<std::uint8_t> bytes(values.size());
  stretch(values.data(), lo, range, bytes.data(), values.size());
  return bytes;
}

Estimator::Estimator(SingleSession session) : session_(std::move(session)) {}

Result<Estimator> Estimator::open() { return open_model<Estimator>(open_single(settings::depth(), kGraph)); }

Result<Estimator> Estimator::open_at(const std::filesystem::path& path) {
  return open_model<Estimator>(SingleSession::open_at(path, kGraph));
}

bool Estimator::is_ready() { return SingleSession::is_ready(settings::depth()); }

Result<std::vector<std::uint8_t>> Estimator::estimate(std::span<const std::uint8_t> picture) {
  if (picture.size() != kPictureBytes) return fail("picture must be {0}×{0} RGB", kSide);
  tensor_.resize(kInputFloats);
  fill_input(picture, tensor_);
  return estimate_input(tensor_);
}

Result<std::vector<std::uint8_t>> Estimator::estimate_input(std::span<float> input) {
  if (input.size() != kInputFloats) return fail("picture must be {0}×{0} RGB", kSide);
  constexpr std::int64_t shape[] = {1, 3, kSide, kSide};
  auto results = session_.run(input, shape);
  if (!results) return std::unexpected(results.error());
  auto view = context(float_output(results->front()), "depth output");
  if (!view) return fail(session_.named(std::move(view.error())));
  if (view->values.size() != kMapSize)
    return fail(session_.named(Error(fmt::format("depth model returned {} values", view->values.size()))));
  return spread(view->values);
}

}  // namespace lumaret::ai::depth
