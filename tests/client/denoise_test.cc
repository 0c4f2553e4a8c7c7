// "denoise" on the real RAW file with the generated denoiser (y = 0.5 x +
// 0.25 per value): each output pixel depends on its own input only, so a
// tile put back in the wrong place, or a pixel left out, shows.
#include <cmath>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/client/client_support.h"
#include "tests/support/temp_env.h"

namespace lumaret::test {
namespace {

using ::testing::HasSubstr;

// The sRGB curve of a linear value, at `levels` + 1 levels.
long curve(double v, double levels) {
  const double c = std::clamp(v, 0.0, 1.0);
  return std::lround((c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055) * levels);
}
std::uint8_t srgb(double v) { return static_cast<std::uint8_t>(curve(v, 255)); }

TEST(ClientDenoise, EveryPixelGoesThroughTheDenoiserOnceAndInPlace) {
  TempDir dir;
  seed_models(dir / "models", dir / "manifest.json", {}, {fixture("packages/rawdenoise-nind.dtmodel")});
  const std::string raw = sample("canon_eos-550d_magiclantern.dng");
  PipeDriver helper(program_path("lumaret-raw-helper"));
  helper.send("1000\t" + raw);
  std::istringstream reply(helper.read_line().value_or(""));
  std::string ok;
  std::size_t w = 0, h = 0;
  reply >> ok >> w >> h;
  ASSERT_EQ(ok, "ok");
  const auto floats = helper.read_floats(w * h * 3);

  const std::string out = (dir / "denoised.png").string();
  const std::string before = (dir / "before.png").string();
  const ClientRun run = run_client({"denoise", "--size", "1000", "--before", before, raw, out},
                                   {{"LUMARET_MODELS", (dir / "models").string()},
                                    {"LUMARET_MODEL_MANIFEST", (dir / "manifest.json").string()},
                                    {"LUMARET_RAWDENOISE_CPU", "1"}});
  ASSERT_EQ(run.status, 0) << run.err;
  // 1000 × 667 in cores of 480: three columns, two rows.
  EXPECT_THAT(run.out, HasSubstr("(1000×667, 6 tiles)"));
  auto picture = client::read_image(out);
  ASSERT_TRUE(picture);
  ASSERT_EQ(static_cast<std::size_t>(picture->width), w);
  ASSERT_EQ(static_cast<std::size_t>(picture->height), h);
  std::size_t off = 0;
  for (std::size_t i = 0; i < floats.size(); ++i) off += std::abs(picture->pixels[i] - srgb(0.5 * floats[i] + 0.25)) > 1;
  EXPECT_EQ(off, 0u);
  // The PNG holds the denoised photo at 16 bits, as the RAW file's values allow.
  auto file = client::open_picture(out);
  ASSERT_TRUE(file);
  auto deep = client::decode_picture(file->bytes, file->format, client::Decode::ForEdit);
  ASSERT_TRUE(deep);
  ASSERT_EQ(deep->deep.size(), floats.size());
  std::size_t off16 = 0;
  for (std::size_t i = 0; i < floats.size(); ++i) off16 += std::abs(deep->deep[i] - curve(0.5 * floats[i] + 0.25, 65535)) > 8;
  EXPECT_EQ(off16, 0u);
  auto unchanged = client::read_image(before);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->pixels[0], srgb(floats[0]));

  // One core's worth: one tile, said so.
  const ClientRun small = run_client({"denoise", "--size", "400", raw, out},
                                     {{"LUMARET_MODELS", (dir / "models").string()},
                                      {"LUMARET_MODEL_MANIFEST", (dir / "manifest.json").string()},
                                      {"LUMARET_RAWDENOISE_CPU", "1"}});
  ASSERT_EQ(small.status, 0) << small.err;
  EXPECT_THAT(small.out, HasSubstr("(400×267, 1 tile)"));
}

// A package in place whose digest matched but whose graph is no model: the
// cause under the helper's reply names the package and the way on.
TEST(ClientDenoise, APackageThatIsNotTheModelIsNamedWithTheWayOn) {
  TempDir dir;
  seed_models(dir / "models", dir / "manifest.json", {}, {fixture("packages/not-a-model/rawdenoise-nind.dtmodel")});
  const ClientRun run = run_client({"denoise", "--size", "400", sample("canon_eos-550d_magiclantern.dng"),
                                    (dir / "out.png").string()},
                                   {{"LUMARET_MODELS", (dir / "models").string()},
                                    {"LUMARET_MODEL_MANIFEST", (dir / "manifest.json").string()},
                                    {"LUMARET_RAWDENOISE_CPU", "1"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, testing::HasSubstr("cause: " + (dir / "models" / "rawdenoise-nind.dtmodel").string() +
                                          " is not a model this helper can run ("));
  EXPECT_THAT(run.err, testing::HasSubstr("delete it and install it again"));
}

}  // namespace
}  // namespace lumaret::test
