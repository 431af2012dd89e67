// The built-in tristimulus weighting tables: for each of 18 illuminants and the 2-degree ("2")
// and 10-degree ("10") observers, X, Y and Z weights on the 36-value grid from 380 to 730 nm in
// 10 nm steps. Each entry folds together the illuminant's power, the observer's colour-matching
// function and the interval, normalised so that a perfect white gives Y close to 100. The tables
// are the 10 nm factors without bandpass correction, cut to 380-730 nm with nothing folded into
// the end entries and no renormalisation; entries at 0 are real weights and negative entries are
// used as they stand.
//
// The data is generated from tools/weighting-tables.csv by tools/gen_weighting_tables.py.
//
// Every weight is present (no kNoValue). Immutable: safe from any thread.
#ifndef TOLVANE_TRISTIMULUS_WEIGHTING_TABLES_H_
#define TOLVANE_TRISTIMULUS_WEIGHTING_TABLES_H_

#include <array>
#include <cstddef>
#include <string_view>

#include "colour/color_math.h"

namespace tolvane {

inline constexpr size_t kWavelengthCount = 36;  // 380 + 10 * i nm
inline constexpr size_t kWeightingTableCount = 36;

struct WeightingTable {
  std::string_view illuminant;
  std::string_view observer;
  std::array<double, kWavelengthCount> X;
  std::array<double, kWavelengthCount> Y;
  std::array<double, kWavelengthCount> Z;
};

// Every table, the illuminants in the order F1-F12, A, C, D50, D55, D65, D75, each with the
// observer "2" and then "10".
extern const std::array<WeightingTable, kWeightingTableCount> kWeightingTables;

// The table of the pair: the illuminant equal to one of the 18 names ignoring letter case, the
// observer exactly "2" or "10", nothing trimmed. nullptr for any other pair ("B", "ID50" and
// "ID65" included).
const WeightingTable* FindWeightingTable(std::string_view illuminant, std::string_view observer);
// The same for an illuminant found already.
const WeightingTable* FindWeightingTable(ColorMath::Illuminant illuminant,
                                         std::string_view observer);

}  // namespace tolvane

#endif  // TOLVANE_TRISTIMULUS_WEIGHTING_TABLES_H_
