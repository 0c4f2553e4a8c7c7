#include "lumaret-ai/imaging/lanczos.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <numbers>
#include <thread>
#include <utility>
#include <vector>

#include "lumaret-core/platform/system.h"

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

// Input rows per band of the pass across: enough work to outweigh handing
// it to a worker, few enough bytes to stay in a core's cache.
constexpr std::size_t kBandBytes = 96 * 1024;
// Output rows per band of the pass down.
constexpr std::size_t kOutBandRows = 8;
// The rows resized across are kept whole up to this many bytes; past it
// they go round a ring, and the feeder waits for the pass down to free rows.
constexpr std::size_t kMidBytes = std::size_t{64} << 20;

Status check_sizes(std::uint32_t width, std::uint32_t height, std::uint32_t out_width, std::uint32_t out_height,
                   std::size_t out_values) {
  if (width == 0 || height == 0) return fail("cannot resize an empty {}×{} picture", width, height);
  if (out_width == 0 || out_height == 0) return fail("cannot resize to an empty {}×{} picture", out_width, out_height);
  if (std::max({width, height, out_width, out_height}) > kMaxResizeSide)
    return fail("picture sides are limited to {} pixels", kMaxResizeSide);
  const std::size_t plane = static_cast<std::size_t>(out_width) * out_height;
  if (out_values != 3 * plane)
    return fail("output of {} values does not match 3×{}×{}", out_values, out_width, out_height);
  return {};
}

struct Task {
  bool across = true;
  std::size_t index = 0;                // band of input rows, or of output rows
  std::vector<std::uint8_t> bytes;      // the band's rows, when copied
  const std::uint8_t* borrowed = nullptr;  // or the caller's, which outlive finish()
};

}  // namespace

struct LanczosStream::State {
  std::uint32_t width = 0, height = 0, out_width = 0, out_height = 0;
  ChannelMap map;
  std::span<float> out;
  Weights across, down;
  std::size_t row_bytes = 0, row_values = 0;
  std::size_t band_rows = 0, bands = 0, out_bands = 0;
  std::size_t ring_rows = 0;
  std::unique_ptr<float[]> mid;  // ring_rows × row_values, faulted in by the workers

  // The feeding thread's own.
  std::vector<std::uint8_t> filling;  // the bytes so far of band `fed`
  std::size_t fed = 0;
  std::uint64_t received = 0;

  // Shared, under `mutex`.
  std::mutex mutex;
  std::condition_variable work;      // workers wait for tasks
  std::condition_variable progress;  // the feeder and finish() wait for results
  std::deque<Task> tasks;
  std::vector<bool> band_done, out_done;
  std::size_t bands_prefix = 0;  // leading bands resized across
  std::size_t out_posted = 0;    // bands of output rows handed out
  std::size_t out_prefix = 0;    // leading bands of output rows written
  std::size_t out_count = 0;
  bool stopping = false;
  std::vector<std::thread> threads;

  std::size_t rows_of(std::size_t band) const {
    return std::min<std::size_t>(band_rows, height - band * band_rows);
  }
  // The input rows [lo, hi) that band v of output rows reads.
  std::size_t window_lo(std::size_t v) const { return down.first[v * kOutBandRows]; }
  std::size_t window_hi(std::size_t v) const {
    const std::size_t last = std::min<std::size_t>(out_height, (v + 1) * kOutBandRows) - 1;
    return std::min<std::size_t>(down.first[last] + down.taps, height);
  }
  std::size_t rows_across() const { return std::min<std::size_t>(height, bands_prefix * band_rows); }
  float* mid_row(std::size_t row) const { return mid.get() + (row % ring_rows) * row_values; }

  // Whether band `b` may overwrite its ring rows: every row it replaces is
  // written and read by every band of output rows that needs it.
  bool may_post(std::size_t b) const {
    const std::size_t end = b * band_rows + rows_of(b);
    if (end <= ring_rows) return true;
    const std::size_t replaced = end - ring_rows;  // rows below this are overwritten
    return rows_across() >= replaced && (out_prefix == out_bands || window_lo(out_prefix) >= replaced);
  }

  // A worker's own rows, made once: the planes of an input row (zero past
  // its width, which no row writes) and the sums of an output row.
  struct Scratch {
    std::vector<float> planes[3];
    std::vector<float> acc;
  };

  void across_band(const Task& task, std::vector<float> (&planes)[3]) const {
    const std::uint8_t* bytes = task.borrowed ? task.borrowed : task.bytes.data();
    const std::size_t first = task.index * band_rows;
    for (std::size_t r = 0; r < rows_of(task.index); ++r) {
      float* dst = mid_row(first + r);
      resize_row(bytes + r * row_bytes, width, across, planes, dst, dst + out_width, dst + 2 * out_width, out_width);
    }
  }

  void down_band(std::size_t v, std::vector<float>& acc) const {
    const std::size_t plane = static_cast<std::size_t>(out_width) * out_height;
    const std::size_t end = std::min<std::size_t>(out_height, (v + 1) * kOutBandRows);
    for (std::size_t y = v * kOutBandRows; y < end; ++y) {
      const std::size_t first = down.first[y];
      const std::size_t count = std::min<std::size_t>(down.taps, height - first);
      std::fill(acc.begin(), acc.end(), 0.0f);
      const float* k = &down.values[y * down.taps];
      for (std::size_t t = 0; t < count; ++t) {
        if (k[t] == 0.0f) continue;
        const float* src = mid_row(first + t);
        const V4 kv = {k[t], k[t], k[t], k[t]};
        std::size_t i = 0;
        for (; i + 4 <= row_values; i += 4) store(&acc[i], load(&acc[i]) + kv * load(src + i));
        for (; i < row_values; ++i) acc[i] += k[t] * src[i];
      }
      for (int c = 0; c < 3; ++c) {
        float* dst = out.data() + c * plane + y * out_width;
        const float* a = &acc[c * static_cast<std::size_t>(out_width)];
        const float scale = map.scale[c], offset = map.offset[c];
        for (std::uint32_t x = 0; x < out_width; ++x) dst[x] = clamp255(a[x]) * scale + offset;
      }
    }
  }

  // Under `mutex`: a finished task's result, and the output bands it frees.
  void completed(const Task& task) {
    if (task.across) {
      band_done[task.index] = true;
      while (bands_prefix < bands && band_done[bands_prefix]) ++bands_prefix;
      bool posted = false;
      while (out_posted < out_bands && window_hi(out_posted) <= rows_across()) {
        tasks.push_back(Task{false, out_posted++, {}, nullptr});
        posted = true;
      }
      if (posted) work.notify_all();
    } else {
      out_done[task.index] = true;
      ++out_count;
      while (out_prefix < out_bands && out_done[out_prefix]) ++out_prefix;
    }
    progress.notify_all();
  }

  void run_worker() {
    Scratch scratch;
    for (auto& p : scratch.planes) p.assign(std::max<std::size_t>(width, across.taps) + 4, 0.0f);
    scratch.acc.resize(row_values + 4);
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [&] { return stopping || !tasks.empty(); });
        if (stopping) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      if (task.across) across_band(task, scratch.planes);
      else down_band(task.index, scratch.acc);
      task.bytes = {};  // freed outside the lock
      std::lock_guard lock(mutex);
      completed(task);
    }
  }

  void post(Task task) {
    std::unique_lock lock(mutex);
    progress.wait(lock, [&] { return may_post(task.index); });
    tasks.push_back(std::move(task));
    work.notify_one();
  }

  void take(std::span<const std::uint8_t> bytes, bool borrow) {
    const std::uint64_t total = static_cast<std::uint64_t>(row_bytes) * height;
    bytes = bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), total - received)));
    received += bytes.size();
    while (!bytes.empty()) {
      const std::size_t band_size = rows_of(fed) * row_bytes;
      if (borrow && filling.empty() && bytes.size() >= band_size) {
        post(Task{true, fed++, {}, bytes.data()});
        bytes = bytes.subspan(band_size);
        continue;
      }
      if (filling.empty()) filling.reserve(band_size);
      const std::size_t piece = std::min(bytes.size(), band_size - filling.size());
      filling.insert(filling.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(piece));
      bytes = bytes.subspan(piece);
      if (filling.size() == band_size) post(Task{true, fed++, std::exchange(filling, {}), nullptr});
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    work.notify_all();
    for (auto& thread : threads) thread.join();
    threads.clear();
  }
};

LanczosStream::LanczosStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
LanczosStream::LanczosStream(LanczosStream&&) noexcept = default;
LanczosStream& LanczosStream::operator=(LanczosStream&& other) noexcept {
  if (this != &other) {
    if (state_) state_->stop();
    state_ = std::move(other.state_);
  }
  return *this;
}
LanczosStream::~LanczosStream() {
  if (state_) state_->stop();
}

Result<LanczosStream> LanczosStream::start(std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
                                           std::uint32_t out_height, const ChannelMap& map, std::span<float> out) {
  // Fed from a pipe, the resize keeps up with the bytes on half the cores;
  // on all of them its workers would crowd out the thread reading the pipe
  // and the process writing it, and the picture would arrive later.
  return start(width, height, out_width, out_height, map, out, std::max(1u, core::platform::physical_cores() / 2));
}

Result<LanczosStream> LanczosStream::start(std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
                                           std::uint32_t out_height, const ChannelMap& map, std::span<float> out,
                                           std::size_t threads) {
  if (auto sizes = check_sizes(width, height, out_width, out_height, out.size()); !sizes)
    return std::unexpected(std::move(sizes.error()));
  auto state = std::make_unique<State>();
  State& s = *state;
  s.width = width, s.height = height, s.out_width = out_width, s.out_height = out_height;
  s.map = map;
  s.out = out;
  s.across = weights(width, out_width);
  s.down = weights(height, out_height);
  s.row_bytes = 3 * static_cast<std::size_t>(width);
  s.row_values = 3 * static_cast<std::size_t>(out_width);
  s.band_rows = std::max<std::size_t>(1, kBandBytes / s.row_bytes);
  s.bands = (height + s.band_rows - 1) / s.band_rows;
  s.out_bands = (out_height + kOutBandRows - 1) / kOutBandRows;
  std::size_t widest = 0;
  for (std::size_t v = 0; v < s.out_bands; ++v) widest = std::max(widest, s.window_hi(v) - s.window_lo(v));
  // A band waiting for ring rows only ever waits for output rows that
  // earlier bands complete.
  s.ring_rows = std::min<std::size_t>(
      height, std::max(kMidBytes / (s.row_values * sizeof(float)), widest + 2 * s.band_rows));
  s.mid.reset(new float[s.ring_rows * s.row_values]);
  s.band_done.assign(s.bands, false);
  s.out_done.assign(s.out_bands, false);
  const std::size_t workers = std::min<std::size_t>(threads, s.bands);
  for (std::size_t i = 0; i < std::max<std::size_t>(1, workers); ++i)
    s.threads.emplace_back([&s] { s.run_worker(); });
  return LanczosStream(std::move(state));
}

void LanczosStream::feed(std::span<const std::uint8_t> bytes) { state_->take(bytes, false); }

Status LanczosStream::finish() {
  State& s = *state_;
  if (s.received < static_cast<std::uint64_t>(s.row_bytes) * s.height) {
    s.stop();
    return fail("rgb buffer does not match {}×{}", s.width, s.height);
  }
  {
    std::unique_lock lock(s.mutex);
    s.progress.wait(lock, [&] { return s.out_count == s.out_bands; });
  }
  s.stop();
  return {};
}

Status resize_planar(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                     std::uint32_t out_width, std::uint32_t out_height, const ChannelMap& map,
                     std::span<float> out) {
  if (auto sizes = check_sizes(width, height, out_width, out_height, out.size()); !sizes) return sizes;
  if (rgb.size() / 3 / width < height) return fail("rgb buffer does not match {}×{}", width, height);
  // The picture is all here: every core resizes it.
  auto stream = LanczosStream::start(width, height, out_width, out_height, map, out, core::platform::physical_cores());
  if (!stream) return std::unexpected(std::move(stream.error()));
  stream->state_->take(rgb, true);
  return stream->finish();
}

}  // namespace lumaret::ai
