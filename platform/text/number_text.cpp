#include "platform/text/number_text.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace tolvane::text {
namespace {

locale_t CLocale() {
  static const locale_t kLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return kLocale;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digit value of c in `base`, or -1.
int DigitIn(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  return v < base ? v : -1;
}

constexpr double kPowersOfTen[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};

// Magnitudes written in fixed notation; others in d.dddddde±x.
bool IsFixedMagnitude(double magnitude) { return magnitude <= 1000000.0 && magnitude >= 0.00001; }

// The decimals of a fixed-notation text: seven significant digits in all.
int FixedDecimals(double magnitude) {
  int before_point = 0;
  for (double m = magnitude; m >= 1.0 && before_point < 7; m /= 10) ++before_point;
  return 7 - before_point;
}

// |value| rounded to `decimals` decimals (at most seven), as an integer count of the last
// decimal's units, from one product: a reflectance list of 36 values is written for every colour
// stored. The product is within 2^-27 of the exact one (it is below 10^8), so it rounds as the
// exact value does unless it lies next to a half; those, and anything else unusual, are left to
// to_chars (no value).
std::optional<uint64_t> FixedDigits(double value, int decimals) {
  if (decimals < 0 || decimals > 7) return std::nullopt;
  const double scaled = std::fabs(value) * kPowersOfTen[decimals];
  if (!(scaled < 1e8)) return std::nullopt;
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;
  if (std::fabs(fraction - 0.5) < 1e-6) return std::nullopt;
  return static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
}

// The fixed-point text of `value` with `decimals` decimals, trailing zeros and point dropped.
std::optional<std::string> FixedSevenDigits(double value, int decimals) {
  const std::optional<uint64_t> rounded = FixedDigits(value, decimals);
  if (!rounded) return std::nullopt;
  const uint64_t digits = *rounded;
  if (digits == 0) return std::string("0");
  const uint64_t unit = static_cast<uint64_t>(kPowersOfTen[decimals]);
  uint64_t after = digits % unit;
  int kept = decimals;
  while (kept > 0 && after % 10 == 0) {
    after /= 10;
    --kept;
  }
  char buf[32];
  char* p = buf;
  if (value < 0) *p++ = '-';
  p = std::to_chars(p, buf + sizeof buf, digits / unit).ptr;
  if (kept > 0) {
    *p++ = '.';
    for (int i = kept - 1; i >= 0; --i, after /= 10) p[i] = static_cast<char>('0' + after % 10);
    p += kept;
  }
  return std::string(buf, p);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the longest decimal number that starts at `i` ends: [+-] digits [. digits]
// [(e|E) [+-] digits], with at least one digit before the exponent; `i` when there is none.
size_t DecimalEnd(std::string_view text, size_t i) {
  size_t k = i;
  if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
  size_t digits = 0;
  while (k < text.size() && IsDigit(text[k])) ++k, ++digits;
  if (k < text.size() && text[k] == '.') {
    ++k;
    while (k < text.size() && IsDigit(text[k])) ++k, ++digits;
  }
  if (digits == 0) return i;
  if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
    size_t e = k + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    if (e < text.size() && IsDigit(text[e])) {
      while (e < text.size() && IsDigit(text[e])) ++e;
      k = e;
    }
  }
  return k;
}

}  // namespace

ScopedCNumericLocale::ScopedCNumericLocale() : previous_(uselocale(CLocale())) {}
ScopedCNumericLocale::~ScopedCNumericLocale() { uselocale(previous_); }

std::string FormatNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (value == 0) return "0";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  const double magnitude = std::fabs(value);
  // to_chars with a precision writes exactly what printf writes with it in the C locale, without
  // printf's cost or any locale.
  char buf[64];
  if (!IsFixedMagnitude(magnitude)) {
    const char* end =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 6).ptr;
    // "%e" writes at least two exponent digits; the number text drops the leading zeros.
    std::string_view s(buf, static_cast<size_t>(end - buf));
    const size_t e = s.find('e');
    size_t digits = e + 2;
    while (digits + 1 < s.size() && s[digits] == '0') ++digits;
    std::string text(s.substr(0, e + 2));
    text += s.substr(digits);
    return text;
  }
  const int decimals = FixedDecimals(magnitude);
  if (std::optional<std::string> text = FixedSevenDigits(value, decimals)) return *text;
  const char* end =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals).ptr;
  std::string_view s(buf, static_cast<size_t>(end - buf));
  if (s.find('.') != std::string_view::npos) {
    while (s.back() == '0') s.remove_suffix(1);
    if (s.back() == '.') s.remove_suffix(1);
  }
  if (s == "-0") return "0";
  return std::string(s);
}

double ReadDecimal(std::string_view text) {
  text = text.substr(0, kDecimalWindow);
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i >= text.size()) return 0;

  if (text[i] == '&' && i + 1 < text.size()) {
    int base;
    switch (text[i + 1]) {
      case 'h':
      case 'H':
        base = 16;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'b':
      case 'B':
        base = 2;
        break;
      default:
        return 0;
    }
    uint64_t v = 0;  // wraps like the fixed-width integer it stands for
    for (size_t k = i + 2; k < text.size(); ++k) {
      int d = DigitIn(text[k], base);
      if (d >= 0) v = v * base + static_cast<uint64_t>(d);
    }
    return static_cast<double>(v);
  }

  const size_t k = DecimalEnd(text, i);
  if (k == i) return 0;
  // from_chars rounds as strtod does; it takes no '+' and leaves out-of-range values to strtod.
  const char* first = text.data() + i + (text[i] == '+' ? 1 : 0);
  double value = 0;
  if (const std::from_chars_result read = std::from_chars(first, text.data() + k, value);
      read.ec == std::errc() && read.ptr == text.data() + k)
    return value;
  std::string number(text.substr(i, k - i));
  return strtod_l(number.c_str(), nullptr, CLocale());
}

double ReadBackNumber(double value) {
  const double magnitude = std::fabs(value);
  if (std::isfinite(value) && value != 0 && IsFixedMagnitude(magnitude)) {
    const int decimals = FixedDecimals(magnitude);
    if (const std::optional<uint64_t> digits = FixedDigits(value, decimals)) {
      // Both operands are exact (digits < 10^8), so the quotient is rounded once, from the exact
      // decimal, as reading the text rounds it.
      const double read = static_cast<double>(*digits) / kPowersOfTen[decimals];
      return value < 0 && *digits != 0 ? -read : read;
    }
  }
  return ReadDecimal(FormatNumber(value));
}

std::optional<double> ReadWholeDecimal(std::string_view text) {
  // Past ReadDecimal's window the two would read different numbers.
  if (text.size() > kDecimalWindow) return std::nullopt;
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  size_t k = DecimalEnd(text, i);
  if (k == i) return std::nullopt;
  while (k < text.size() && IsBlank(text[k])) ++k;
  if (k != text.size()) return std::nullopt;
  const double value = ReadDecimal(text);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace tolvane::text
