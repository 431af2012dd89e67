#include "tristimulus/spectral_to_xyz.h"

#include <array>
#include <span>

#include "colour/color_math.h"
#include "platform/errors/errors.h"
#include "platform/threads/baton.h"
#include "tristimulus/weighting_tables.h"

namespace tolvane::ColorMath {

void SpectralToXYZ(const std::vector<double>* spectrum, double& X, double& Y, double& Z,
                   std::string_view illuminant, std::string_view observer) {
  // Selected before the spectrum is checked, so a missing spectrum fails as nil-object whatever
  // the names.
  const WeightingTable* table = FindWeightingTable(illuminant, observer);
  if (spectrum == nullptr) throw NilObjectError("SpectralToXYZ: no spectrum");
  if (spectrum->size() != kWavelengthCount) {
    X = kNoValue;
    Y = kNoValue;
    Z = kNoValue;
    return;
  }
  std::array<double, kWavelengthCount> copy;
  for (size_t i = 0; i < kWavelengthCount; ++i) {
    copy[i] = (*spectrum)[i];
    Yield();
  }
  bool any_reading = false;
  for (double value : copy) {
    Yield();
    // kNoValue counts as a reading here; 0, -0 and NaN do not.
    if (value < 0 || value > 0) {
      any_reading = true;
      break;
    }
  }
  if (!any_reading) {
    X = kNoValue;
    Y = kNoValue;
    Z = kNoValue;
    return;
  }
  // Without a table the sums fail at the first present reading, as an empty weight list does.
  const std::span<const double> none;
  X = WeightedSum(copy, table ? std::span<const double>(table->X) : none);
  Y = WeightedSum(copy, table ? std::span<const double>(table->Y) : none);
  Z = WeightedSum(copy, table ? std::span<const double>(table->Z) : none);
}

}  // namespace tolvane::ColorMath
