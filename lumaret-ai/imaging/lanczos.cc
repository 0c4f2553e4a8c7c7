#include "lumaret-ai/imaging/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace lumaret::ai {
namespace {

// Four floats; GCC and Clang map it to SSE or NEON. Float sums are not
// vectorised by the compiler without reassociation, so we do it by hand.
typedef float V4 __attribute__((vector_size(16)));

inline V4 load(const float* at) {
  V4 v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
inline void store(float* at, V4 v) { std::memcpy(at, &v, sizeof v); }
inline float sum(V4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

double lanczos3(double x) {
  auto sinc = [](double t) {
    if (t == 0.0) return 1.0;
    t *= std::numbers::pi;
    return std::sin(t) / t;
  };
  return (x > -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0;
}

// For each output position: the first input index and `taps` weights (zero
// beyond the window), so every window has the same length and the inner
// loops run without bounds.
struct Weights {
  std::size_t taps = 0;  // a multiple of 4
  std::vector<std::uint32_t> first;
  std::vector<float> values;  // out × taps
};

Weights weights(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  const double filter_scale = std::max(scale, 1.0);
  const double support = 3.0 * filter_scale;
  Weights w;
  w.taps = (static_cast<std::size_t>(std::ceil(support)) * 2 + 1 + 3) & ~std::size_t{3};
  w.first.resize(out);
  w.values.assign(static_cast<std::size_t>(out) * w.taps, 0.0f);
  std::vector<double> row(w.taps);
  for (std::uint32_t i = 0; i < out; ++i) {
    const double center = (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support + 0.5)));
    const auto hi = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(center + support + 0.5)), in);
    const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(hi - lo, w.taps));
    double total = 0;
    for (std::size_t k = 0; k < count; ++k) {
      row[k] = lanczos3((static_cast<double>(lo + k) - center + 0.5) / filter_scale);
      total += row[k];
    }
    // Windows near the end start earlier so that all `taps` inputs exist;
    // the leading weights are then zero.
    const std::int64_t first = std::min<std::int64_t>(lo, std::max<std::int64_t>(0, in - std::int64_t(w.taps)));
    w.first[i] = static_cast<std::uint32_t>(first);
    float* dst = &w.values[i * w.taps + static_cast<std::size_t>(lo - first)];
    for (std::size_t k = 0; k < count && (lo - first) + k < w.taps; ++k)
      dst[k] = static_cast<float>(total != 0 ? row[k] / total : 0);
  }
  return w;
}

inline float clamp255(float v) { return std::min(255.0f, std::max(0.0f, v)); }

// One input row (interleaved bytes) to out_width values per channel.
void resize_row(const std::uint8_t* rgb, std::uint32_t width, const Weights& w, std::vector<float> (&planes)[3],
                float* dst_r, float* dst_g, float* dst_b, std::uint32_t out_width) {
  for (std::uint32_t x = 0; x < width; ++x) {
    planes[0][x] = rgb[3 * x];
    planes[1][x] = rgb[3 * x + 1];
    planes[2][x] = rgb[3 * x + 2];
  }
  for (std::uint32_t o = 0; o < out_width; ++o) {
    const float* k = &w.values[o * w.taps];
    const std::size_t s = w.first[o];
    const float* r = planes[0].data() + s;
    const float* g = planes[1].data() + s;
    const float* b = planes[2].data() + s;
    V4 ar{}, ag{}, ab{};
    for (std::size_t t = 0; t < w.taps; t += 4) {
      const V4 kv = load(k + t);
      ar += kv * load(r + t);
      ag += kv * load(g + t);
      ab += kv * load(b + t);
    }
    dst_r[o] = clamp255(sum(ar));
    dst_g[o] = clamp255(sum(ag));
    dst_b[o] = clamp255(sum(ab));
  }
}

}  // namespace

Status resize_planar(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                     std::uint32_t out_width, std::uint32_t out_height, const ChannelMap& map,
                     std::span<float> out) {
  if (width == 0 || height == 0) return fail("cannot resize an empty {}×{} picture", width, height);
  if (out_width == 0 || out_height == 0) return fail("cannot resize to an empty {}×{} picture", out_width, out_height);
  if (std::max({width, height, out_width, out_height}) > kMaxResizeSide)
    return fail("picture sides are limited to {} pixels", kMaxResizeSide);
  if (rgb.size() / 3 / width < height) return fail("rgb buffer does not match {}×{}", width, height);
  const std::size_t plane = static_cast<std::size_t>(out_width) * out_height;
  if (out.size() != 3 * plane) return fail("output of {} values does not match 3×{}×{}", out.size(), out_width, out_height);

  const Weights across = weights(width, out_width);
  const Weights down = weights(height, out_height);

  // Planar copies of the current input row, padded so a window at the end
  // may read whole vectors.
  std::vector<float> planes[3];
  for (auto& p : planes) p.assign(std::max<std::size_t>(width, across.taps) + 4, 0.0f);

  // Rows resized across, kept in a ring: output rows need input windows
  // that only move forward, each at most `down.taps` rows long.
  const std::size_t ring_rows = std::min<std::size_t>(down.taps, height);
  const std::size_t row_values = 3 * static_cast<std::size_t>(out_width);
  std::vector<float> ring(ring_rows * row_values);
  std::int64_t done = -1;  // last input row resized into the ring

  std::vector<float> acc(row_values + 4);
  for (std::uint32_t y = 0; y < out_height; ++y) {
    const std::size_t first = down.first[y];
    const std::size_t count = std::min<std::size_t>(down.taps, height - first);
    for (std::int64_t r = done + 1; r < static_cast<std::int64_t>(first + count); ++r) {
      float* dst = &ring[(static_cast<std::size_t>(r) % ring_rows) * row_values];
      resize_row(&rgb[static_cast<std::size_t>(r) * width * 3], width, across, planes, dst, dst + out_width,
                 dst + 2 * out_width, out_width);
      done = r;
    }
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* k = &down.values[y * down.taps];
    for (std::size_t t = 0; t < count; ++t) {
      if (k[t] == 0.0f) continue;
      const float* src = &ring[((first + t) % ring_rows) * row_values];
      const V4 kv = {k[t], k[t], k[t], k[t]};
      std::size_t i = 0;
      for (; i + 4 <= row_values; i += 4) store(&acc[i], load(&acc[i]) + kv * load(src + i));
      for (; i < row_values; ++i) acc[i] += k[t] * src[i];
    }
    for (int c = 0; c < 3; ++c) {
      float* dst = out.data() + c * plane + static_cast<std::size_t>(y) * out_width;
      const float* a = &acc[c * static_cast<std::size_t>(out_width)];
      const float scale = map.scale[c], offset = map.offset[c];
      for (std::uint32_t x = 0; x < out_width; ++x) dst[x] = clamp255(a[x]) * scale + offset;
    }
  }
  return {};
}

}  // namespace lumaret::ai
