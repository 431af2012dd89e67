#include "tristimulus/weighting_tables.h"

namespace tolvane {

const WeightingTable* FindWeightingTable(ColorMath::Illuminant illuminant,
                                         std::string_view observer) {
  using ColorMath::Illuminant;
  // Tables come in pairs per illuminant, "2" first, in the illuminants' order less B, ID50 and
  // ID65.
  if (illuminant == Illuminant::kB || illuminant >= Illuminant::kID50) return nullptr;
  size_t row = static_cast<size_t>(illuminant);
  if (illuminant > Illuminant::kB) --row;
  if (observer == "2") return &kWeightingTables[2 * row];
  if (observer == "10") return &kWeightingTables[2 * row + 1];
  return nullptr;
}

const WeightingTable* FindWeightingTable(std::string_view illuminant, std::string_view observer) {
  return FindWeightingTable(ColorMath::IlluminantOf(illuminant), observer);
}

}  // namespace tolvane
