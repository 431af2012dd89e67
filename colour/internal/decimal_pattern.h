// A number formatter for decimal-format patterns (the Unicode number-pattern syntax) in a
// neutral locale: "." as decimal separator and "," as grouping separator, whatever the host's
// locale. Used by CMColor::ToString.
//
// Understood: an optional negative subpattern after ";" (only its prefix and suffix are used);
// prefix and suffix literals, with 'quoted' text and '' for a quote; "%" and U+2030 (per mille)
// in a prefix or suffix multiply by 100 and 1000; "0" (required digit), "#" (optional digit),
// "," (grouping, the size being the digits after the last one in the integer part), "." and an
// exponent "E" with an optional "+" and the minimum exponent digits as "0"s. Values are rounded
// to the pattern's fraction digits from their exact binary value, ties to even.
//
// Immutable after construction.
#ifndef TOLVANE_COLOUR_INTERNAL_DECIMAL_PATTERN_H_
#define TOLVANE_COLOUR_INTERNAL_DECIMAL_PATTERN_H_

#include <string>
#include <string_view>

namespace tolvane::internal {

class DecimalPattern {
 public:
  explicit DecimalPattern(std::string_view pattern);

  std::string Format(double value) const;

 private:
  struct Affixes {
    std::string prefix;
    std::string suffix;
  };

  std::string FormatMagnitude(double magnitude) const;

  Affixes positive_;
  Affixes negative_;
  bool has_negative_ = false;
  int min_integer_digits_ = 0;
  int min_fraction_digits_ = 0;
  int max_fraction_digits_ = 0;
  int grouping_size_ = 0;
  bool exponent_ = false;
  bool exponent_plus_ = false;
  int min_exponent_digits_ = 0;
  double multiplier_ = 1;
};

}  // namespace tolvane::internal

#endif  // TOLVANE_COLOUR_INTERNAL_DECIMAL_PATTERN_H_
