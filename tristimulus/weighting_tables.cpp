#include "tristimulus/weighting_tables.h"

#include "platform/text/text.h"

namespace tolvane {

const WeightingTable* FindWeightingTable(std::string_view illuminant, std::string_view observer) {
  // Tables come in pairs per illuminant, "2" first; the observer is compared only for the first
  // illuminant that matches.
  for (size_t i = 0; i < kWeightingTableCount; i += 2) {
    if (!text::EqualsIgnoreCase(kWeightingTables[i].illuminant, illuminant)) continue;
    if (observer == "2") return &kWeightingTables[i];
    if (observer == "10") return &kWeightingTables[i + 1];
    return nullptr;
  }
  return nullptr;
}

}  // namespace tolvane
