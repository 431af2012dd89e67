// The system's two rules between Doubles and text, both independent of the host's locale.
//
// Safe from any thread.
#ifndef TOLVANE_PLATFORM_TEXT_NUMBER_TEXT_H_
#define TOLVANE_PLATFORM_TEXT_NUMBER_TEXT_H_

#include <clocale>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::text {

// Makes the calling thread format and read numbers in the C locale ("." as decimal separator)
// for the scope's life, whatever the process locale is.
class ScopedCNumericLocale {
 public:
  ScopedCNumericLocale();
  ~ScopedCNumericLocale();
  ScopedCNumericLocale(const ScopedCNumericLocale&) = delete;
  ScopedCNumericLocale& operator=(const ScopedCNumericLocale&) = delete;

 private:
  locale_t previous_;
};

// The seven-digit number text: "0" for zero of either sign, "NaN" for NaN; fixed notation with
// 7 - (digits before the point) decimals and trailing zeros and point removed for magnitudes
// from 0.00001 to 1000000 (123.4568, 0.0001235, 1000000); otherwise d.dddddde±x (1.234568e+7,
// 1.000000e-6). Infinities are written "Infinity" and "-Infinity".
std::string FormatNumber(double value);

// The decimal text reading: looks at the first 127 bytes, skips leading blanks, tabs, line feeds
// and carriage returns; "&h", "&o", "&b" introduce hexadecimal, octal and binary integers whose
// non-digits are skipped; otherwise the longest leading decimal number in the C locale
// ("4e2x" gives 400, "1,5" gives 1). Text that does not begin with a number gives 0; never fails.
// Does not accept inf, nan or hexadecimal floating-point text.
double ReadDecimal(std::string_view text);
// ReadDecimal(FormatNumber(value)): the value its number text reads back as, without the text.
double ReadBackNumber(double value);
// The bytes ReadDecimal looks at.
inline constexpr size_t kDecimalWindow = 127;

// ReadDecimal's value of a text that is one whole decimal number ([+-] digits [. digits]
// [(e|E) [+-] digits]) with nothing but blanks, tabs and line ends around it, within
// ReadDecimal's window, and finite; nullopt for anything else ("abc", "1,5", "4e2x", "&hFF",
// "1e400", ""), whose ReadDecimal value is not the number the text says.
std::optional<double> ReadWholeDecimal(std::string_view text);

}  // namespace tolvane::text

#endif  // TOLVANE_PLATFORM_TEXT_NUMBER_TEXT_H_
