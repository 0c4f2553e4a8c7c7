// Temperature and tint of a chromaticity, checked against the standard
// illuminants and against an independent approximation of the Planckian locus.
#include "lumaret-core/color_temperature.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumaret::test {
namespace {

using core::chromaticity_of_linear_srgb;
using core::temperature_tint_from_xy;

struct Uv {
  double u, v;
};

// Krystek (1985): a rational fit of the Planckian locus in CIE 1960 (u, v), 1000 K to 15000 K.
Uv krystek(double t) {
  return {(0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t * t) / (1 + 8.42420235e-4 * t + 7.08145163e-7 * t * t),
          (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t * t) / (1 - 2.89741816e-5 * t + 1.61456053e-7 * t * t)};
}

std::pair<double, double> xy_of(Uv p) {
  const double d = 2 * p.u - 8 * p.v + 4;
  return {3 * p.u / d, 2 * p.v / d};
}

TEST(ColorTemperature, StandardIlluminants) {
  struct Case {
    const char* name;
    double x, y, kelvin, tint;
  };
  // Published CCT and Duv of the CIE illuminants (Duv × 3000 as tint).
  const Case cases[] = {
      {"A", 0.44757, 0.40745, 2856, 0.0},
      {"D50", 0.34567, 0.35850, 5003, 3000 * 0.0033},
      {"D65", 0.31271, 0.32902, 6504, 3000 * 0.0032},
      {"F2 (cool white fluorescent)", 0.37208, 0.37529, 4230, 3000 * 0.0020},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tt = temperature_tint_from_xy(c.x, c.y);
    ASSERT_TRUE(tt);
    // Robertson's isotherms are within half a mired of the exact locus.
    EXPECT_NEAR(1e6 / tt->kelvin, 1e6 / c.kelvin, 0.5);
    EXPECT_NEAR(tt->tint, c.tint, 1.0);
  }
}

TEST(ColorTemperature, AgreesWithAnIndependentLocusOnAndOffIt) {
  for (double t : {1800.0, 2500.0, 3500.0, 5000.0, 6500.0, 9000.0, 14000.0}) {
    const Uv on = krystek(t);
    const Uv ahead = krystek(t * 1.001);
    // Unit normal to the locus, pointing to larger v (the green side).
    double nu = -(ahead.v - on.v), nv = ahead.u - on.u;
    const double length = std::hypot(nu, nv);
    nu /= length;
    nv /= length;
    if (nv < 0) nu = -nu, nv = -nv;
    for (double duv : {-0.02, -0.005, 0.0, 0.005, 0.02}) {
      SCOPED_TRACE(testing::Message() << t << " K, Duv " << duv);
      const auto [x, y] = xy_of({on.u + duv * nu, on.v + duv * nv});
      const auto tt = temperature_tint_from_xy(x, y);
      ASSERT_TRUE(tt);
      // In mired, the even scale of the isotherm table; far off the locus its
      // straight-line interpolation drifts a little more.
      EXPECT_NEAR(1e6 / tt->kelvin, 1e6 / t, std::abs(duv) > 0.01 ? 1.5 : 0.6);
      EXPECT_NEAR(tt->tint, 3000 * duv, 1.0);
    }
  }
}

TEST(ColorTemperature, NothingOutsideTheTableOrForImpossibleColours) {
  const auto [x, y] = xy_of(krystek(1300));
  EXPECT_FALSE(temperature_tint_from_xy(x, y));
  EXPECT_FALSE(temperature_tint_from_xy(1.0, -1.0));
  EXPECT_FALSE(temperature_tint_from_xy(NAN, 0.3));
}

TEST(ColorTemperature, ChromaticityOfLinearSrgb) {
  const auto white = chromaticity_of_linear_srgb(1, 1, 1);
  ASSERT_TRUE(white);
  EXPECT_NEAR(white->x, 0.31271, 1e-4);
  EXPECT_NEAR(white->y, 0.32902, 1e-4);
  const auto red = chromaticity_of_linear_srgb(2, 0, 0);
  ASSERT_TRUE(red);
  EXPECT_NEAR(red->x, 0.64, 1e-3);
  EXPECT_NEAR(red->y, 0.33, 1e-3);
  EXPECT_FALSE(chromaticity_of_linear_srgb(0, 0, 0));
  EXPECT_FALSE(chromaticity_of_linear_srgb(-1, -1, -1));
}

// The multipliers LibRaw reports for files seen in the wild: an invented
// white (all equal, or missing) gives no temperature, a stored one does.
TEST(ColorTemperature, OnlyAStoredAsShotWhiteCounts) {
  struct Case {
    const char* name;
    float neutral[4];
    float multipliers[4];
    bool holds;
  };
  const Case cases[] = {
      {"DNG neutral of 1 1 1 (a camera seeing sRGB in daylight)", {1, 1, 1, 0}, {1, 1, 1, 1}, true},
      {"DNG neutral, no multipliers", {0.5f, 1, 0.7f, 0}, {0, 0, 0, 0}, true},
      {"makernote multipliers", {0, 0, 0, 0}, {2.1f, 1, 1.4f, 1}, true},
      {"three multipliers, no fourth", {0, 0, 0, 0}, {2.1f, 1, 1.4f, 0}, true},
      {"1 1 1 1: nothing stored (Nikon D1, Kodak DC50)", {0, 0, 0, 0}, {1, 1, 1, 1}, false},
      {"1 1 1 and no fourth", {0, 0, 0, 0}, {1, 1, 1, 0}, false},
      {"all equal but not 1", {0, 0, 0, 0}, {512, 512, 512, 512}, false},
      {"first missing (-1): no usable white", {0, 0, 0, 0}, {-1, 0.98f, 1.0f, 0}, false},
      {"all zero", {0, 0, 0, 0}, {0, 0, 0, 0}, false},
      {"NaN multiplier", {0, 0, 0, 0}, {NAN, 1, 1.4f, 1}, false},
      {"partial DNG neutral falls back to the multipliers", {1, 0, 1, 0}, {1, 1, 1, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::holds_as_shot_white(c.neutral, c.multipliers), c.holds);
  }
}

}  // namespace
}  // namespace lumaret::test
