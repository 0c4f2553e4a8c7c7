#include "lumaret-core/color_temperature.h"

#include <array>
#include <cmath>

namespace lumaret::core {
namespace {

// Robertson (1968): reciprocal megakelvin, (u, v) of the Planckian locus at
// that temperature, and the slope of the isotherm through it.
struct Isotherm {
  double mired, u, v, slope;
};
constexpr std::array<Isotherm, 31> kIsotherms{{
    {0, 0.18006, 0.26352, -0.24341},   {10, 0.18066, 0.26589, -0.25479},  {20, 0.18133, 0.26846, -0.26876},
    {30, 0.18208, 0.27119, -0.28539},  {40, 0.18293, 0.27407, -0.30470},  {50, 0.18388, 0.27709, -0.32675},
    {60, 0.18494, 0.28021, -0.35156},  {70, 0.18611, 0.28342, -0.37915},  {80, 0.18740, 0.28668, -0.40955},
    {90, 0.18880, 0.28997, -0.44278},  {100, 0.19032, 0.29326, -0.47888}, {125, 0.19462, 0.30141, -0.58204},
    {150, 0.19962, 0.30921, -0.70471}, {175, 0.20525, 0.31647, -0.84901}, {200, 0.21142, 0.32312, -1.0182},
    {225, 0.21807, 0.32909, -1.2168},  {250, 0.22511, 0.33439, -1.4512},  {275, 0.23247, 0.33904, -1.7298},
    {300, 0.24010, 0.34308, -2.0637},  {325, 0.24792, 0.34655, -2.4681},  {350, 0.25591, 0.34951, -2.9641},
    {375, 0.26400, 0.35200, -3.5814},  {400, 0.27218, 0.35407, -4.3633},  {425, 0.28039, 0.35577, -5.3762},
    {450, 0.28863, 0.35714, -6.7262},  {475, 0.29685, 0.35823, -8.5955},  {500, 0.30505, 0.35907, -11.324},
    {525, 0.31320, 0.35968, -15.628},  {550, 0.32129, 0.36011, -23.325},  {575, 0.32931, 0.36038, -40.770},
    {600, 0.33724, 0.36051, -116.45},
}};

}  // namespace

std::optional<TemperatureTint> temperature_tint_from_xy(double x, double y) {
  const double denominator = -2 * x + 12 * y + 3;
  if (!(denominator > 0) || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  const double u = 4 * x / denominator;
  const double v = 6 * y / denominator;

  // Signed distance to isotherm i (positive on the low-temperature side), and
  // the offset along it from the locus (positive below the locus).
  const auto across = [&](const Isotherm& iso) {
    return ((v - iso.v) - iso.slope * (u - iso.u)) / std::sqrt(1 + iso.slope * iso.slope);
  };
  const auto along = [&](const Isotherm& iso) {
    return ((u - iso.u) + iso.slope * (v - iso.v)) / std::sqrt(1 + iso.slope * iso.slope);
  };

  double previous = across(kIsotherms[0]);
  for (std::size_t i = 1; i < kIsotherms.size(); ++i) {
    const double current = across(kIsotherms[i]);
    if ((current < 0) != (previous < 0)) {
      const double p = previous / (previous - current);
      const double mired = kIsotherms[i - 1].mired + p * (kIsotherms[i].mired - kIsotherms[i - 1].mired);
      if (!(mired > 0)) return std::nullopt;
      const double offset = along(kIsotherms[i - 1]) + p * (along(kIsotherms[i]) - along(kIsotherms[i - 1]));
      return TemperatureTint{1e6 / mired, -offset * kTintPerDuv};
    }
    previous = current;
  }
  return std::nullopt;
}

std::optional<Chromaticity> chromaticity_of_linear_srgb(double r, double g, double b) {
  const double X = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  const double Y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double Z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  const double sum = X + Y + Z;
  if (!(sum > 0) || !std::isfinite(sum)) return std::nullopt;
  return Chromaticity{X / sum, Y / sum};
}

bool holds_as_shot_white(const float (&dng_neutral)[4], const float (&multipliers)[4]) {
  if (dng_neutral[0] > 0 && dng_neutral[1] > 0 && dng_neutral[2] > 0) return true;
  const float* mul = multipliers;
  if (!(mul[0] > 0 && mul[1] > 0 && mul[2] > 0)) return false;
  return !(mul[0] == mul[1] && mul[1] == mul[2] && (mul[3] == 0 || mul[3] == mul[1]));
}

}  // namespace lumaret::core
