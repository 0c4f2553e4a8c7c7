// The resampler against Pillow's Lanczos resize of real photos, and its
// edges: flat pictures stay flat, empty ones and short buffers are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumaret-ai/imaging/lanczos.h"
#include "tests/support/temp_env.h"

namespace lumaret::ai {
namespace {

// Resizes interleaved 8-bit RGB into planar floats and checks the result against stored Pillow
// output, hand-computed flat colours, the ends of a sharp edge and a table of bad arguments.
// Output holds all of channel 0, then channel 1, then channel 2, so the tests index it as c *
// plane + i and the source as 3 * i + c. The caller allocates the output, and its length must be
// exactly three planes.
TEST(Lanczos, MatchesPillowOnRealPhotos) {
  const std::string dir = LUMARET_FIXTURES_DIR "/resample/";
  const auto index = nlohmann::json::parse(test::read_bytes(dir + "index.json"));
  // Without a fixed count, an index that lost entries would pass while comparing fewer photos.
  ASSERT_EQ(index.size(), 7u);
  for (const auto& [name, size] : index.items()) {
    SCOPED_TRACE(name);
    const auto source = test::read_bytes(dir + name + ".rgb");
    const auto pillow = test::read_bytes(dir + name + ".pillow");
    const std::uint32_t w = size["width"], h = size["height"];
    const std::uint32_t out_w = size["out_width"], out_h = size["out_height"];
    const std::size_t plane = std::size_t{out_w} * out_h;
    ASSERT_EQ(source.size(), std::size_t{w} * h * 3);
    ASSERT_EQ(pillow.size(), plane * 3);

    std::vector<float> planes(3 * plane);
    ASSERT_TRUE(resize_planar(source, w, h, out_w, out_h, {}, planes));
    double total = 0, worst = 0;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < plane; ++i)
      for (std::size_t c = 0; c < 3; ++c) {
        const float ours = planes[c * plane + i];
        const double diff = std::abs(ours - pillow[3 * i + c]);
        total += diff;
        worst = std::max(worst, diff);
        // Adds 1 for each value that differs once rounded to a whole number. The mean and worst
        // limits use the unrounded difference, so they also see drift too small to change a byte.
        differ += std::round(ours) != pillow[3 * i + c];
      }
    const double values = 3.0 * plane;
    EXPECT_LT(total / values, 0.35);
    EXPECT_LT(worst, 1.5);
    // In one direction Pillow rounds once, at the end, and so do we once
    // rounded: only values at a rounding boundary may differ. In two it
    // also rounds between its passes, which we do not.
    const bool one_pass = w == out_w || h == out_h;
    EXPECT_LT(differ / values, one_pass ? 0.001 : 0.25);
  }
}

TEST(Lanczos, FlatPicturesStayFlatAndTheMapIsApplied) {
  struct Case {
    const char* name;
    std::uint32_t w, h, out_w, out_h;
  };
  const Case cases[] = {
      {"shrink", 333, 517, 64, 32}, {"grow", 3, 2, 40, 50}, {"one pixel", 1, 1, 8, 8}, {"to one", 90, 70, 1, 1}};
  ChannelMap map;
  // The map is applied per channel as value * scale + offset: 10 gives 2 * 10 - 1 = 19, 128 stays
  // 128, and 255 gives 127.5 + 3 = 130.5.
  map.scale = {2.0f, 1.0f, 0.5f};
  map.offset = {-1.0f, 0.0f, 3.0f};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> rgb(std::size_t{c.w} * c.h * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 10, rgb[i + 1] = 128, rgb[i + 2] = 255;
    std::vector<float> out(3 * std::size_t{c.out_w} * c.out_h);
    ASSERT_TRUE(resize_planar(rgb, c.w, c.h, c.out_w, c.out_h, map, out));
    const std::size_t plane = std::size_t{c.out_w} * c.out_h;
    // A flat picture can only stay flat if the filter weights for each output pixel sum to 1, also
    // at the borders and when a single source pixel feeds all of them.
    for (std::size_t i = 0; i < plane; ++i) {
      ASSERT_NEAR(out[i], 19.0f, 1e-3);
      ASSERT_NEAR(out[plane + i], 128.0f, 1e-3);
      ASSERT_NEAR(out[2 * plane + i], 130.5f, 1e-3);
    }
  }
}

TEST(Lanczos, OvershootIsClampedToTheEightBitRange) {
  // A hard black/white edge rings under Lanczos; an 8-bit resize clips it.
  std::vector<std::uint8_t> rgb(16 * 1 * 3, 0);
  for (std::size_t x = 8; x < 16; ++x) rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = 255;
  std::vector<float> out(3 * 64);
  ASSERT_TRUE(resize_planar(rgb, 16, 1, 64, 1, {}, out));
  for (float v : out) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 255.0f);
  }
  // The ends of the first channel's row lie many source pixels from the edge at x = 8, so they
  // must be exactly black and white, with no ringing left to clamp.
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[63], 255.0f);
}

TEST(Lanczos, RefusesWhatItCannotResample) {
  // 36 bytes fit a 4×3 picture only. The empty and huge cases mismatch this buffer too, yet expect
  // their own messages, so those checks must come before the one on the buffer's length.
  std::vector<std::uint8_t> rgb(4 * 3 * 3);
  std::vector<float> out(3 * 8 * 8);
  struct Case {
    const char* name;
    std::uint32_t w, h, out_w, out_h;
    std::size_t out_size;
    const char* message;
  };
  const Case cases[] = {
      {"empty width", 0, 3, 8, 8, out.size(), "cannot resize an empty 0×3 picture"},
      {"empty height", 4, 0, 8, 8, out.size(), "cannot resize an empty 4×0 picture"},
      {"short buffer", 4, 4, 8, 8, out.size(), "rgb buffer does not match 4×4"},
      {"huge side", 1u << 21, 1, 8, 8, out.size(), "picture sides are limited to 1048576 pixels"},
      {"wrong output", 4, 3, 8, 8, out.size() - 1, "output of 191 values does not match 3×8×8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cuts the output to the length in the row: 191 of the 192 floats for the last case, the whole
    // buffer otherwise.
    auto done = resize_planar(rgb, c.w, c.h, c.out_w, c.out_h, {}, std::span(out).first(c.out_size));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), c.message);
  }
}

// The resize written out plainly, in doubles: each output value from every
// input pixel in its windows, the pass across clamped to 0..255 like an
// 8-bit one. Windows and weights as the resampler's contract says (Pillow's).
std::vector<double> plain_resize(const std::vector<std::uint8_t>& rgb, std::uint32_t w, std::uint32_t h,
                                 std::uint32_t out_w, std::uint32_t out_h) {
  auto lanczos3 = [](double x) {
    auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(t * std::numbers::pi) / (t * std::numbers::pi); };
    return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
  };
  // For each output index: the first input index and the normalised weights.
  auto windows = [&](std::uint32_t in, std::uint32_t out) {
    std::vector<std::pair<std::int64_t, std::vector<double>>> all;
    const double scale = double(in) / out, filter = std::max(scale, 1.0), support = 3 * filter;
    for (std::uint32_t i = 0; i < out; ++i) {
      const double center = (i + 0.5) * scale;
      const auto lo = std::int64_t(std::max(0.0, std::floor(center - support + 0.5)));
      const auto hi = std::min<std::int64_t>(std::int64_t(std::floor(center + support + 0.5)), in);
      std::vector<double> k;
      for (std::int64_t j = lo; j < hi; ++j) k.push_back(lanczos3((j - center + 0.5) / filter));
      double total = 0;
      for (double v : k) total += v;
      for (double& v : k) v /= total;
      all.emplace_back(lo, k);
    }
    return all;
  };
  const auto across = windows(w, out_w), down = windows(h, out_h);
  std::vector<double> rows(std::size_t{h} * out_w * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < out_w; ++x)
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (std::size_t t = 0; t < across[x].second.size(); ++t)
          v += across[x].second[t] * rgb[(std::size_t{y} * w + across[x].first + t) * 3 + c];
        rows[(std::size_t{y} * out_w + x) * 3 + c] = std::clamp(v, 0.0, 255.0);
      }
  const std::size_t plane = std::size_t{out_w} * out_h;
  std::vector<double> out(3 * plane);
  for (std::uint32_t y = 0; y < out_h; ++y)
    for (std::uint32_t x = 0; x < out_w; ++x)
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (std::size_t t = 0; t < down[y].second.size(); ++t)
          v += down[y].second[t] * rows[((down[y].first + t) * out_w + x) * 3 + c];
        out[c * plane + std::size_t{y} * out_w + x] = std::clamp(v, 0.0, 255.0);
      }
  return out;
}

std::vector<std::uint8_t> noise(std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> rgb(bytes);
  for (auto& b : rgb) b = static_cast<std::uint8_t>(random());
  return rgb;
}

// Bands of rows go to several workers, and a stream takes its bytes in
// pieces that cut rows anywhere: every way gives the plain resize's values,
// and the stream gives resize_planar's to the bit.
TEST(Lanczos, BandsAndPiecesGiveThePlainResize) {
  struct Case {
    const char* name;
    std::uint32_t w, h, out_w, out_h;
    std::vector<std::size_t> pieces;  // fed in turn, round again until the picture is in
  };
  const Case cases[] = {
      {"shrink, bytes one by one and odd pieces", 333, 517, 64, 32, {1, 7, 1000, 3 * 333 + 1}},
      {"a photo's aspect to the encoder's square", 600, 400, 128, 128, {196608}},
      {"grow", 37, 29, 256, 300, {5000, 11}},
      {"rows wider than a band", 40000, 3, 64, 2, {65536}},
      {"to one row", 90, 700, 40, 1, {4096}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rgb = noise(std::size_t{c.w} * c.h * 3, c.w);
    const std::size_t values = 3 * std::size_t{c.out_w} * c.out_h;
    std::vector<float> whole(values), streamed(values);
    ASSERT_TRUE(resize_planar(rgb, c.w, c.h, c.out_w, c.out_h, {}, whole));
    auto stream = LanczosStream::start(c.w, c.h, c.out_w, c.out_h, {}, streamed);
    ASSERT_TRUE(stream);
    for (std::size_t at = 0, turn = 0; at < rgb.size(); ++turn) {
      const std::size_t piece = std::min(c.pieces[turn % c.pieces.size()], rgb.size() - at);
      stream->feed(std::span(rgb).subspan(at, piece));
      at += piece;
    }
    ASSERT_TRUE(stream->finish());
    EXPECT_EQ(std::memcmp(whole.data(), streamed.data(), values * sizeof(float)), 0);
    const auto plain = plain_resize(rgb, c.w, c.h, c.out_w, c.out_h);
    double worst = 0;
    for (std::size_t i = 0; i < values; ++i) worst = std::max(worst, std::abs(whole[i] - plain[i]));
    EXPECT_LT(worst, 2e-3);
  }
}

// So tall that the rows resized across go round a ring and the feeder
// waits for the pass down: still the plain resize. A ramp down the picture,
// so that a row taken from the wrong place shows.
TEST(Lanczos, ATallPictureGoesRoundTheRing) {
  const std::uint32_t w = 2, h = 800000, out_w = 8, out_h = 50;
  auto rgb = noise(std::size_t{w} * h * 3, 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i / (w * 3) * 200 / h + rgb[i] % 50);
  std::vector<float> out(3 * out_w * out_h);
  auto stream = LanczosStream::start(w, h, out_w, out_h, {}, out);
  ASSERT_TRUE(stream);
  for (std::size_t at = 0; at < rgb.size(); at += 196608)
    stream->feed(std::span(rgb).subspan(at, std::min<std::size_t>(196608, rgb.size() - at)));
  ASSERT_TRUE(stream->finish());
  const auto plain = plain_resize(rgb, w, h, out_w, out_h);
  // Sums of some 50000 floats each.
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], plain[i], 0.02) << i;
}

TEST(Lanczos, AStreamShortOfItsPictureFails) {
  std::vector<float> out(3 * 8 * 8);
  auto stream = LanczosStream::start(50, 40, 8, 8, {}, out);
  ASSERT_TRUE(stream);
  stream->feed(noise(50 * 39 * 3, 1));
  auto done = stream->finish();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "rgb buffer does not match 50×40");
  // A stream dropped half fed stops its workers.
  auto dropped = LanczosStream::start(500, 400, 64, 64, {}, std::span(out).first(0));
  EXPECT_FALSE(dropped);
  std::vector<float> big(3 * 64 * 64);
  {
    auto half = LanczosStream::start(500, 400, 64, 64, {}, big);
    ASSERT_TRUE(half);
    half->feed(noise(500 * 200 * 3, 2));
  }
}

}  // namespace
}  // namespace lumaret::ai
