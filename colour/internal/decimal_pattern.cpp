/*
 * Parses a decimal-format pattern once into affixes, digit counts, a grouping size, exponent
 * settings and a multiplier, and then formats values from those fields. Format scales the value by
 * the multiplier, has FormatMagnitude render its absolute value, and wraps the digits in the
 * affixes that suit the sign. FormatMagnitude gets rounded digits from to_chars in fixed or
 * scientific form, then reshapes the integer, fraction and exponent parts. The constructor calls
 * ReadAffix up to four times, in order: positive prefix, positive suffix, then negative prefix and
 * suffix after ";".
 */
#include "colour/internal/decimal_pattern.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace tolvane::internal {
namespace {

constexpr std::string_view kPerMille = "\u2030";

bool IsNumberChar(char c) { return c == '#' || c == '0' || c == ',' || c == '.'; }

// Reads a prefix or suffix from `pattern` at `pos` up to the number part (or the end of the
// subpattern), resolving quotes. Sets `multiplier` for "%" and per mille.
std::string ReadAffix(std::string_view pattern, size_t& pos, bool stop_at_number,
                      double& multiplier) {
  std::string out;
  while (pos < pattern.size()) {
    const char c = pattern[pos];
    if (c == ';') break;
    // Digits 1 to 9 also end a prefix, because the constructor counts them as required digits.
    if (stop_at_number && (IsNumberChar(c) || (c >= '1' && c <= '9'))) break;
    if (c == '\'') {
      // A doubled quote gives one literal quote, both outside and inside a quoted run.
      if (pos + 1 < pattern.size() && pattern[pos + 1] == '\'') {
        out.push_back('\'');
        pos += 2;
        continue;
      }
      ++pos;
      while (pos < pattern.size()) {
        if (pattern[pos] == '\'') {
          if (pos + 1 < pattern.size() && pattern[pos + 1] == '\'') {
            out.push_back('\'');
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        out.push_back(pattern[pos++]);
      }
      continue;
    }
    if (c == '%') multiplier = 100;
    // Per mille is a multi-byte sequence, so it is matched as a substring; its bytes are still
    // copied one per pass.
    if (pattern.substr(pos, kPerMille.size()) == kPerMille) multiplier = 1000;
    out.push_back(c);
    ++pos;
  }
  return out;
}

// Places a comma before every `size` digits counted from the right, e.g. "1234567" with size 3: n
// is 7, commas go before i = 1 and i = 4, giving "1,234,567".
void InsertGrouping(std::string& digits, int size) {
  if (size <= 0) return;
  std::string grouped;
  const int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % size == 0) grouped.push_back(',');
    grouped.push_back(digits[static_cast<size_t>(i)]);
  }
  digits = grouped;
}

// The C library's printf would follow the host's locale; to_chars never does.
std::string ToChars(std::vector<char>& buffer, double value, std::chars_format format,
                    int precision) {
  const std::to_chars_result r =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, precision);
  return std::string(buffer.data(), r.ptr);
}

void TrimFraction(std::string& fraction, int min_digits) {
  while (static_cast<int>(fraction.size()) > min_digits && fraction.back() == '0') {
    fraction.pop_back();
  }
}

}  // namespace

DecimalPattern::DecimalPattern(std::string_view pattern) {
  size_t pos = 0;
  positive_.prefix = ReadAffix(pattern, pos, true, multiplier_);
  bool in_fraction = false;
  // -1 means no comma has been seen yet; each comma resets it to 0, so the grouping size is the
  // digit count after the last comma ("#,##0" gives 3).
  int digits_since_group = -1;
  for (; pos < pattern.size(); ++pos) {
    const char c = pattern[pos];
    if (c == '#' || c == '0' || (c >= '1' && c <= '9')) {
      if (in_fraction) {
        ++max_fraction_digits_;
        // The minimum is the position of the last required digit, so "0.#0" requires two fraction
        // digits.
        if (c != '#') min_fraction_digits_ = max_fraction_digits_;
      } else {
        if (c != '#') ++min_integer_digits_;
        if (digits_since_group >= 0) ++digits_since_group;
      }
    } else if (c == ',' && !in_fraction) {
      digits_since_group = 0;
    } else if (c == '.' && !in_fraction) {
      in_fraction = true;
    } else {
      break;
    }
  }
  if (digits_since_group > 0) grouping_size_ = digits_since_group;
  if (pos < pattern.size() && pattern[pos] == 'E') {
    exponent_ = true;
    ++pos;
    if (pos < pattern.size() && pattern[pos] == '+') {
      exponent_plus_ = true;
      ++pos;
    }
    while (pos < pattern.size() && pattern[pos] == '0') {
      ++min_exponent_digits_;
      ++pos;
    }
    if (min_exponent_digits_ == 0) min_exponent_digits_ = 1;
    // Exponent patterns never group.
    grouping_size_ = 0;
  }
  positive_.suffix = ReadAffix(pattern, pos, false, multiplier_);
  if (pos < pattern.size() && pattern[pos] == ';') {
    ++pos;
    has_negative_ = true;
    // A "%" or per mille in the negative subpattern does not change the multiplier.
    double ignored = 1;
    negative_.prefix = ReadAffix(pattern, pos, true, ignored);
    // The negative subpattern's number part is skipped; only its affixes are kept.
    while (pos < pattern.size() &&
           (IsNumberChar(pattern[pos]) || pattern[pos] == 'E' || pattern[pos] == '+' ||
            (pattern[pos] >= '1' && pattern[pos] <= '9'))) {
      ++pos;
    }
    negative_.suffix = ReadAffix(pattern, pos, false, ignored);
  }
}

std::string DecimalPattern::FormatMagnitude(double magnitude) const {
  if (std::isinf(magnitude)) return "\u221E";
  // The 400 spare characters cover the fixed form of the largest double, which has 309 integer
  // digits.
  std::vector<char> buffer(static_cast<size_t>(max_fraction_digits_ + min_integer_digits_) + 400);
  std::string integer;
  std::string fraction;
  std::string exponent_text;
  if (exponent_) {
    const int integer_digits = min_integer_digits_ > 0 ? min_integer_digits_ : 1;
    // Example "00.0E0" with 12345: integer_digits is 2, precision is 2, and to_chars gives
    // "1.23e+04"; the digits are "123" and the exponent is 4 - 1 = 3, giving "12.3E3".
    const int precision = integer_digits - 1 + max_fraction_digits_;
    const std::string text = ToChars(buffer, magnitude, std::chars_format::scientific, precision);
    const size_t e = text.find('e');
    std::string digits;
    for (size_t i = 0; i < e; ++i)
      if (text[i] != '.') digits.push_back(text[i]);
    // atoi reads a signed exponent such as "+04" or "-04".
    int exponent = std::atoi(text.c_str() + e + 1);
    // Zero keeps the exponent 0 that to_chars gives it.
    if (magnitude != 0) exponent -= integer_digits - 1;
    integer = digits.substr(0, static_cast<size_t>(integer_digits));
    fraction = digits.substr(static_cast<size_t>(integer_digits));
    exponent_text.push_back('E');
    if (exponent < 0) {
      exponent_text.push_back('-');
    } else if (exponent_plus_) {
      exponent_text.push_back('+');
    }
    std::string exponent_digits = std::to_string(std::abs(exponent));
    while (static_cast<int>(exponent_digits.size()) < min_exponent_digits_) {
      exponent_digits.insert(exponent_digits.begin(), '0');
    }
    exponent_text += exponent_digits;
  } else {
    const std::string text =
        ToChars(buffer, magnitude, std::chars_format::fixed, max_fraction_digits_);
    const size_t point = text.find('.');
    integer = text.substr(0, point);
    if (point != std::string::npos) fraction = text.substr(point + 1);
    // Leading zeros beyond the required integer digits go.
    size_t first = 0;
    // With no required integer digits, the lone "0" of 0.5 is dropped, giving ".5".
    while (first < integer.size() && integer[first] == '0' &&
           static_cast<int>(integer.size() - first) > min_integer_digits_) {
      ++first;
    }
    integer = integer.substr(first);
    if (static_cast<int>(integer.size()) < min_integer_digits_) {
      integer.insert(integer.begin(), static_cast<size_t>(min_integer_digits_) - integer.size(),
                     '0');
    }
    InsertGrouping(integer, grouping_size_);
  }
  // Trailing zeros beyond the required fraction digits go in both forms, e.g. "1.230e-04" under
  // "0.###E+00" keeps "23".
  TrimFraction(fraction, min_fraction_digits_);
  // A pattern without required digits still shows a digit for zero.
  if (integer.empty() && fraction.empty()) integer.push_back('0');
  std::string out = integer;
  if (!fraction.empty()) out += "." + fraction;
  return out + exponent_text;
}

std::string DecimalPattern::Format(double value) const {
  // NaN takes the positive affixes and skips the multiplier.
  if (std::isnan(value)) return positive_.prefix + "NaN" + positive_.suffix;
  const double scaled = value * multiplier_;
  const std::string digits = FormatMagnitude(std::fabs(scaled));
  // A value that rounds to zero is shown without its sign.
  const bool negative =
      std::signbit(scaled) && digits.find_first_of("123456789\u221E") != std::string::npos;
  if (!negative) return positive_.prefix + digits + positive_.suffix;
  if (has_negative_) return negative_.prefix + digits + negative_.suffix;
  // Without a negative subpattern, the minus sign goes before the positive prefix.
  return "-" + positive_.prefix + digits + positive_.suffix;
}

}  // namespace tolvane::internal
