/*
 * Computes visual, status E and status T densities from 36-point reflectance spectra. During
 * static initialization each logarithmic response table is turned once into weights, held in
 * kWeights. WorkingArray lines a spectrum up with a table's rows and rejects unusable spectra.
 * Density divides the weighted sum by the weight total and takes minus its base-10 logarithm.
 * StatusDensity runs one working array through three tables, and DominantDensityChannel chooses
 * which of the four densities to report, using GraynessPercent.
 */
#include "colour/densities.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "colour/color_math.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace tolvane::ColorMath {
namespace {

// Readings lie at 380 + 10 * i nm for i from 0 to 35, ending at 730 nm; a spectrum of any other
// length gives no density.
constexpr size_t kSpectrumSize = 36;

// Logarithmic responses (three decimals), one row per 10 nm.
// Visual: 380-730 nm.
constexpr std::array<double, 36> kVisualLog = {
    1.000, 1.000, 1.000, 1.322, 1.914, 2.447, 2.811, 3.090, 3.346, 3.582, 3.818, 4.041,
    4.276, 4.513, 4.702, 4.825, 4.905, 4.957, 4.989, 5.000, 4.989, 4.956, 4.902, 4.827,
    4.731, 4.593, 4.433, 4.238, 4.013, 3.749, 3.490, 3.188, 2.901, 2.622, 2.334, 2.041};
// Status E red, green, blue: 370-720 nm.
constexpr std::array<double, 36> kStatusERedLog = {
    1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000,
    1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.778, 2.653, 4.477, 5.000,
    4.929, 4.740, 4.398, 4.000, 3.699, 3.176, 2.699, 2.477, 2.176, 1.699, 1.000, 1.000};
constexpr std::array<double, 36> kStatusEGreenLog = {
    1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 3.000,
    3.699, 4.477, 4.833, 4.964, 5.000, 4.944, 4.820, 4.623, 4.342, 3.954, 3.398, 2.845,
    1.954, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000};
constexpr std::array<double, 36> kStatusEBlueLog = {
    1.000, 2.431, 3.431, 4.114, 4.477, 4.778, 4.914, 5.000, 4.959, 4.881, 4.672, 4.255,
    3.778, 2.903, 1.699, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000,
    1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000};
// Status T red, green, blue: 340-720 nm. Red and green are status E's with three more filler
// rows in front.
constexpr std::array<double, 39> kStatusTRedLog = {
    1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000,
    1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.778, 2.653, 4.477,
    5.000, 4.929, 4.740, 4.398, 4.000, 3.699, 3.176, 2.699, 2.477, 2.176, 1.699, 1.000, 1.000};
constexpr std::array<double, 39> kStatusTGreenLog = {
    1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000,
    1.000, 3.000, 3.699, 4.477, 4.833, 4.964, 5.000, 4.944, 4.820, 4.623, 4.342, 3.954, 3.398,
    2.845, 1.954, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000};
constexpr std::array<double, 39> kStatusTBlueLog = {
    1.000, 1.000, 1.301, 2.000, 2.477, 3.176, 3.778, 4.230, 4.602, 4.778, 4.914, 4.973, 5.000,
    4.987, 4.929, 4.813, 4.602, 4.255, 3.699, 2.301, 1.602, 1.000, 1.000, 1.000, 1.000, 1.000,
    1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000, 1.000};

// Each weight is 10^L rounded to four decimals, so a 1.000 filler row gives 10 and a 5.000 peak
// gives 100000.
template <size_t N>
std::array<double, N> Weights(const std::array<double, N>& log_values) {
  std::array<double, N> weights;
  for (size_t i = 0; i < N; ++i) {
    weights[i] = std::round(std::pow(10.0, log_values[i]) * 10000) / 10000;
  }
  return weights;
}

// Built once at start-up and read only afterwards.
struct WeightTables {
  std::array<double, 36> visual = Weights(kVisualLog);
  std::array<double, 36> e_red = Weights(kStatusERedLog);
  std::array<double, 36> e_green = Weights(kStatusEGreenLog);
  std::array<double, 36> e_blue = Weights(kStatusEBlueLog);
  std::array<double, 39> t_red = Weights(kStatusTRedLog);
  std::array<double, 39> t_green = Weights(kStatusTGreenLog);
  std::array<double, 39> t_blue = Weights(kStatusTBlueLog);
};
// A single const instance: the tables are computed once before main and only read afterwards.
const WeightTables kWeights;

// WeightedSum skips kNoValue and NaN readings, but SumWeights keeps every weight, so a missing
// reading lowers the mean as a 0 would. For example, readings of 0.5 everywhere give a ratio of
// 0.5 and a density of about 0.301.
double Density(std::span<const double> working, std::span<const double> weights) {
  return -Log10(WeightedSum(working, weights) / SumWeights(weights));
}

// The working array for a table of `rows_below_380` rows under 380 nm (0 visual, 1 status E,
// 4 status T): those rows and the 380 nm row meet the 380 nm value; the status tables end at
// 720 nm. Empty when the spectrum is unusable (wrong size, kNoValue only, zeros only).
std::vector<double> WorkingArray(const std::vector<double>* spectrum, size_t rows_below_380) {
  // A null pointer throws instead of giving kNoValue, so the caller's outputs stay unwritten.
  if (spectrum == nullptr) throw NilObjectError("density: no spectrum");
  if (spectrum->size() != kSpectrumSize) return {};
  // Checked before padding, because the nonzero test below would count kNoValue readings as
  // present.
  if (std::all_of(spectrum->begin(), spectrum->end(), [](double r) { return r == kNoValue; })) {
    return {};
  }
  // Status E starts with one copy of the 380 nm reading and status T with four; the visual table
  // starts at 380 nm with none.
  std::vector<double> working(rows_below_380, (*spectrum)[0]);
  // The status tables stop at 720 nm and so drop the 730 nm reading: 1 + 35 = 36 rows for E and 4
  // + 35 = 39 for T, matching their table sizes. The visual table takes all 36.
  const size_t used = rows_below_380 == 0 ? kSpectrumSize : kSpectrumSize - 1;
  working.insert(working.end(), spectrum->begin(), spectrum->begin() + used);
  // kNoValue differs from 0; NaN does not.
  if (std::none_of(working.begin(), working.end(), [](double r) { return r < 0 || r > 0; })) {
    return {};
  }
  return working;
}

void StatusDensity(const std::vector<double>* spectrum, size_t rows_below_380,
                   std::span<const double> red, std::span<const double> green,
                   std::span<const double> blue, double& C, double& M, double& Y) {
  const std::vector<double> working = WorkingArray(spectrum, rows_below_380);
  // An unusable spectrum sets all three outputs to kNoValue together, so callers never see a
  // partial set.
  if (working.empty()) {
    C = kNoValue;
    M = kNoValue;
    Y = kNoValue;
    return;
  }
  C = Density(working, red);
  M = Density(working, green);
  Y = Density(working, blue);
}

}  // namespace

void SpectralToVisualDensity(const std::vector<double>* spectrum, double& V) {
  const std::vector<double> working = WorkingArray(spectrum, 0);
  V = working.empty() ? kNoValue : Density(working, kWeights.visual);
}

void SpectralToStatusEDensity(const std::vector<double>* spectrum, double& C, double& M,
                              double& Y) {
  StatusDensity(spectrum, 1, kWeights.e_red, kWeights.e_green, kWeights.e_blue, C, M, Y);
}

void SpectralToStatusTDensity(const std::vector<double>* spectrum, double& C, double& M,
                              double& Y) {
  StatusDensity(spectrum, 4, kWeights.t_red, kWeights.t_green, kWeights.t_blue, C, M, Y);
}

std::string DominantDensityChannel(double V, double C, double M, double Y, double& density,
                                   std::string_view hint) {
  // Checked first, so neither the grayness test nor the hint can pick a channel when all four are
  // missing.
  if (V == kNoValue && C == kNoValue && M == kNoValue && Y == kNoValue) {
    density = kNoValue;
    return "-";
  }
  // Grayness overrides any hint: C 0.9, M 0.8, Y 0.75 give 0.75 / 0.9 * 100 ≈ 83.3, so V is
  // reported. When C, M and Y are all kNoValue, GraynessPercent returns kNoValue, which is also at
  // least 82, so V is chosen.
  if (GraynessPercent(C, M, Y) >= 82) hint = "V";
  const std::array<std::pair<const char*, double>, 4> channels = {
      {{"V", V}, {"C", C}, {"M", M}, {"Y", Y}}};
  // A hint that names none of the four letters, an empty one included, falls through to the
  // largest density.
  for (const auto& [letter, value] : channels) {
    if (text::EqualsIgnoreCase(hint, letter)) {
      density = value;
      return letter;
    }
  }
  // The last of the largest wins, as in a stable ascending sort.
  size_t best = 0;
  // With >=, a later equal channel replaces an earlier one: with V 0.8, C 1.2, M 1.2, Y 0.5, M is
  // returned.
  for (size_t i = 1; i < channels.size(); ++i) {
    if (channels[i].second >= channels[best].second) best = i;
  }
  density = channels[best].second;
  return channels[best].first;
}

double GraynessPercent(double C, double M, double Y) {
  if (C == kNoValue && M == kNoValue && Y == kNoValue) return kNoValue;
  // If only some of the three are kNoValue, the maximum is huge and the percentage comes out near
  // 0, so those densities never count as gray.
  return std::min({C, M, Y}) / std::max({C, M, Y}) * 100;
}

}  // namespace tolvane::ColorMath
