// Correlated colour temperature and tint of a chromaticity, for backends whose
// engine reports an as-shot white as a colour rather than as kelvin and tint.
#pragma once

#include <optional>

namespace lumaret::core {

// Tint is the signed distance Duv from the Planckian locus in the CIE 1960
// (u, v) diagram, positive on the green side (above the locus), times this
// scale: a white 0.001 greener than the locus has tint +3.
inline constexpr double kTintPerDuv = 3000.0;

struct TemperatureTint {
  double kelvin = 0;
  double tint = 0;
};

// Robertson's method over the isotherm table of 0 to 600 mired (infinite
// kelvin down to about 1667 K); nothing outside that range or for a
// chromaticity that is not a real colour.
std::optional<TemperatureTint> temperature_tint_from_xy(double x, double y);

// The chromaticity of a linear sRGB (D65) colour; nothing when its XYZ sum is not positive.
struct Chromaticity {
  double x = 0;
  double y = 0;
};
std::optional<Chromaticity> chromaticity_of_linear_srgb(double r, double g, double b);

// Whether a file records the white its camera balanced for. A DNG's stored
// neutral counts whatever its values (a camera whose own space is sRGB stores
// 1 1 1 under daylight); otherwise the as-shot multipliers (R G B G2) must be
// present (all positive) and not all equal, since engines leave 1 1 1 1 where
// the file holds none: a temperature made from those would be invented.
bool holds_as_shot_white(const float (&dng_neutral)[4], const float (&multipliers)[4]);

}  // namespace lumaret::core
