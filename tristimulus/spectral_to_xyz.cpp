#include "tristimulus/spectral_to_xyz.h"

#include <algorithm>
#include <span>

#include "colour/color_math.h"
#include "platform/errors/errors.h"
#include "platform/threads/baton.h"
#include "tristimulus/weighting_tables.h"

namespace tolvane::ColorMath {
namespace {

// kNoValue counts as a reading here; 0, -0 and NaN do not.
bool IsReading(double value) { return (value < 0) | (value > 0); }

}  // namespace

void SpectralToXYZ(const std::vector<double>* spectrum, double& X, double& Y, double& Z,
                   std::string_view illuminant, std::string_view observer) {
  // Found before the spectrum is checked, so a missing spectrum fails as nil-object whatever
  // the names.
  SpectralToXYZ(spectrum, X, Y, Z, FindWeightingTable(illuminant, observer));
}

void SpectralToXYZ(const std::vector<double>* spectrum, double& X, double& Y, double& Z,
                   const WeightingTable* table) {
  if (spectrum == nullptr) throw NilObjectError("SpectralToXYZ: no spectrum");
  if (spectrum->size() != kWavelengthCount) {
    X = kNoValue;
    Y = kNoValue;
    Z = kNoValue;
    return;
  }
  // Every read of the spectrum comes before the yield below: the spectrum may be a shared
  // colour's. The search for a reading stops at the first one, normally the first value.
  const std::span<const double, kWavelengthCount> values(spectrum->data(), kWavelengthCount);
  if (!std::any_of(values.begin(), values.end(), IsReading)) {
    X = kNoValue;
    Y = kNoValue;
    Z = kNoValue;
    return;
  }
  if (table == nullptr) {
    // Fails at the first present reading, as an empty weight list does.
    X = WeightedSum(values, std::span<const double>());
    Y = WeightedSum(values, std::span<const double>());
    Z = WeightedSum(values, std::span<const double>());
    return;
  }
  // WeightedSum of each row, all three in one pass. A missing value adds weight * 0, which
  // leaves each sum exactly as skipping it does (a sum that starts at +0 never becomes -0), and
  // every table weight is present; so the results match WeightedSum bit for bit. The loop has no
  // branch: the compiler does the choice and the products two indices at a time.
  double sx = 0, sy = 0, sz = 0;
  for (size_t i = 0; i < kWavelengthCount; ++i) {
    const double value = IsPresent(values[i]) ? values[i] : 0.0;
    sx = table->X[i] * value + sx;
    sy = table->Y[i] * value + sy;
    sz = table->Z[i] * value + sz;
  }
  X = sx;
  Y = sy;
  Z = sz;
  Yield();
}

}  // namespace tolvane::ColorMath
