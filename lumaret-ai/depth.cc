#include "lumaret-ai/depth.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "lumaret-ai/download.h"
#include "lumaret-ai/models_dir.h"
#include "lumaret-ai/session.h"

namespace lumaret::ai::depth {
namespace {

constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};

// IEEE 754 totalOrder as an ordinary integer order.
std::int32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

}  // namespace

void fill_input(std::span<const std::uint8_t> picture, std::span<float> out) {
  // 256 values per channel: a table costs less than two divisions per byte.
  std::array<std::array<float, 256>, 3> table;
  for (int c = 0; c < 3; ++c)
    for (int byte = 0; byte < 256; ++byte) table[c][byte] = (static_cast<float>(byte) / 255.0f - kMean[c]) / kStd[c];
  const std::uint8_t* pixel = picture.data();
  for (std::size_t i = 0; i < kMapSize; ++i, pixel += 3) {
    out[i] = table[0][pixel[0]];
    out[kMapSize + i] = table[1][pixel[1]];
    out[2 * kMapSize + i] = table[2][pixel[2]];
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
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float t = (values[i] - lo) / range;
    // A NaN fails both comparisons and becomes 0.
    const float scaled = (t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f) * 255.0f;
    // Halves away from zero for values in 0 … 255, without a library call:
    // the fraction after truncation is exact.
    const int whole = static_cast<int>(scaled);
    bytes[i] = static_cast<std::uint8_t>(whole + (scaled - static_cast<float>(whole) >= 0.5f ? 1 : 0));
  }
  return bytes;
}

Estimator::Estimator(std::unique_ptr<Ort::Session> session) : session_(std::move(session)) {}
Estimator::Estimator(Estimator&&) noexcept = default;
Estimator& Estimator::operator=(Estimator&&) noexcept = default;
Estimator::~Estimator() = default;

Result<Estimator> Estimator::open() {
  auto path = ensure_model(files::depth());
  if (!path) return std::unexpected(path.error());
  return open_at(*path);
}

Result<Estimator> Estimator::open_at(const std::filesystem::path& path) {
  auto session = session_from_path(path);
  if (!session) return std::unexpected(session.error());
  Estimator estimator(std::make_unique<Ort::Session>(std::move(*session)));
  auto inputs = input_names(*estimator.session_);
  if (inputs.empty()) return fail("model has no input");
  auto outputs = output_names(*estimator.session_);
  if (outputs.empty()) return fail("model has no output");
  estimator.input_.push_back(std::move(inputs.front()));
  estimator.output_.push_back(std::move(outputs.front()));
  estimator.tensor_.resize(3 * kMapSize);
  return estimator;
}

bool Estimator::is_ready() {
  std::error_code code;
  return std::filesystem::is_regular_file(models_dir() / files::depth().name, code);
}

Result<std::vector<std::uint8_t>> Estimator::estimate(std::span<const std::uint8_t> picture) {
  if (picture.size() != kPictureBytes) return fail("picture must be 518×518 RGB");
  fill_input(picture, tensor_);
  constexpr std::int64_t shape[] = {1, 3, kSide, kSide};
  auto tensor = float_tensor(tensor_, shape);
  if (!tensor) return std::unexpected(tensor.error());
  auto results = run(*session_, input_, std::span(&*tensor, 1), output_);
  if (!results) return std::unexpected(results.error());
  auto view = context(float_output(results->front()), "depth output");
  if (!view) return std::unexpected(view.error());
  if (view->values.size() != kMapSize) return fail("depth model returned {} values", view->values.size());
  return spread(view->values);
}

}  // namespace lumaret::ai::depth
