#include "cxf/spectrum_grid.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text/text.h"

namespace tolvane {
namespace {

constexpr double kGridFirstNm = 380;
constexpr double kGridStepNm = 10;
constexpr double kGridLastNm = 730;
constexpr int kGridCount = 36;
// The measured values must reach over this range: below 400 nm and above 680 nm the eye's
// weights are small, so end values filled in there change a colour little; inside it they
// would be invented data.
constexpr double kCoveredFirstNm = 400;
constexpr double kCoveredLastNm = 680;

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                   1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
constexpr uint64_t kIntegerPowersOfTen[] = {1,      10,      100,      1000,     10000,
                                            100000, 1000000, 10000000, 100000000};
constexpr uint64_t kEachByte = 0x0101010101010101ull;

// The value of eight digits 0-9, one a byte, the first in the lowest byte: combined pairwise.
uint64_t EightDigits(uint64_t word) {
  word = word * 10 + (word >> 8);
  word = (((word & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
          (((word >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
         32;
  return word & 0xFFFFFFFFull;
}

// The value of the `count` (at most eight) digits at `p`, with eight bytes to look at.
uint64_t DigitsAt(const char* p, unsigned count) {
  if (count == 0) return 0;
  uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap64(word);
  // The digits moved to the end of the word behind '0's.
  if (count < 8) word = (word << (8 * (8 - count))) | ((0x30 * kEachByte) >> (8 * count));
  return EightDigits(word - 0x30 * kEachByte);
}

// The number of digits the eight bytes at `p` begin with (8 when all are), and their value.
// Eight characters at a time: a byte is a digit when its high half is 3 and its low half at
// most 9; the first one that is not ends the run (a carry out of a byte from 0xFA up reaches
// only the bytes after it).
size_t LeadingDigits(const char* p, uint64_t& value) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap64(word);
  const uint64_t high_halves = 0xF0 * kEachByte;
  const uint64_t not_digit = ((word & high_halves) ^ (0x30 * kEachByte)) |
                             (((word + 0x06 * kEachByte) & high_halves) ^ (0x30 * kEachByte));
  const size_t count = not_digit == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(not_digit)) / 8;
  value = DigitsAt(p, static_cast<unsigned>(count));
  return count;
}

#if defined(__SSE2__)
// Which of 64 bytes are XML white space, digits, points and signs, one bit each.
struct ByteKinds {
  uint64_t space = 0;
  uint64_t digit = 0;
  uint64_t point = 0;
  uint64_t sign = 0;
};

ByteKinds KindsOf(const char* p) {
  ByteKinds kinds;
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i space = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\t'))),
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')),
                     _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'))));
    const __m128i less_zero = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(less_zero, _mm_set1_epi8(9)), less_zero);
    const __m128i sign =
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('-')), _mm_cmpeq_epi8(x, _mm_set1_epi8('+')));
    const int shift = 16 * k;
    kinds.space |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(space))} << shift;
    kinds.digit |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(digit))} << shift;
    kinds.point |=
        uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('.'))))}
        << shift;
    kinds.sign |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(sign))} << shift;
  }
  return kinds;
}

// The bytes one block reads (64) and may look at (8 more, for the last group of digits).
constexpr size_t kBlockBytes = 64;
constexpr size_t kBlockReach = kBlockBytes + 8;

// Reads the parts of a value list that lie wholly inside the 64 bytes at `p` and have the
// usual form ([-+] digits with at most one point, at most eight digits on each side, their
// integer at most 2^53: one correctly rounded division, as ReadShortDecimal). The bits of the
// block say where each part starts and ends, so one part is not waited for to find the next.
// Needs kBlockReach bytes at `p`. Answers where it stopped: after the block, or at the first
// part that runs past it or has another form, which is left to the general reading.
const char* ReadBlock(const char* p, std::vector<double>& values) {
  const ByteKinds kinds = KindsOf(p);
  const uint64_t parts = ~kinds.space;
  if (parts == 0) return p + kBlockBytes;
  auto i = static_cast<unsigned>(__builtin_ctzll(parts));
  while (true) {
    const uint64_t after = kinds.space >> i;
    if (after == 0) return p + i;
    const auto length = static_cast<unsigned>(__builtin_ctzll(after));
    const unsigned sign = static_cast<unsigned>(kinds.sign >> i) & 1;
    const uint64_t body = (((uint64_t{1} << length) - 1) << i) & ~(uint64_t{sign} << i);
    const uint64_t points = kinds.point & body;
    if ((body & ~(kinds.digit | kinds.point)) != 0 || (points & (points - 1)) != 0) return p + i;
    const unsigned count = length - sign - (points != 0 ? 1 : 0);
    const unsigned first = i + sign;
    const unsigned integer_digits =
        points != 0 ? static_cast<unsigned>(__builtin_ctzll(points)) - first : count;
    const unsigned decimals = count - integer_digits;
    if (count == 0 || integer_digits > 8 || decimals > 8) return p + i;
    const char* const digits_at = p + first;
    const uint64_t digits = DigitsAt(digits_at, integer_digits) * kIntegerPowersOfTen[decimals] +
                            DigitsAt(digits_at + integer_digits + 1, decimals);
    if (digits > (uint64_t{1} << 53)) return p + i;
    const double magnitude = static_cast<double>(digits) / kPowersOfTen[decimals];
    values.push_back(p[i] == '-' ? -magnitude : magnitude);
    // A part ends at white space inside the block, so `next` is below 64.
    const unsigned next = i + length;
    const uint64_t ahead = parts >> next;
    if (ahead == 0) return p + kBlockBytes;
    i = next + static_cast<unsigned>(__builtin_ctzll(ahead));
  }
}
#endif

// Reads the common plain decimal at `p` ([-+] digits [. digits], no exponent) when it ends at
// `end` or at XML white space, has at most 19 digits and they make an integer of at most 2^53:
// both that integer and the power of ten are exact Doubles, so one division rounds correctly,
// giving the Double that from_chars gives, at a fraction of its cost. Answers the end of the
// number read, or nullptr (and no value) for any other text.
const char* ReadShortDecimal(const char* p, const char* end, double& value) {
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  uint64_t digits = 0;
  size_t count = 0;
  size_t decimals = 0;
  // Fewer than eight digits on either side of the point, with eight bytes to look at each time.
  uint64_t integer_part = 0, fraction_part = 0;
  size_t integer_digits = 0, fraction_digits = 0;
  if (end - p >= 8 && (integer_digits = LeadingDigits(p, integer_part)) < 8 &&
      (p[integer_digits] != '.' ||
       (end - (p + integer_digits + 1) >= 8 &&
        (fraction_digits = LeadingDigits(p + integer_digits + 1, fraction_part)) < 8))) {
    p += integer_digits;
    digits = integer_part;
    if (*p == '.') {
      ++p;
      digits = digits * kIntegerPowersOfTen[fraction_digits] + fraction_part;
      p += fraction_digits;
    }
    count = integer_digits + fraction_digits;
    decimals = fraction_digits;
  } else {
    const char* first = p;
    while (p < end && IsDigit(*p)) digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
    count = static_cast<size_t>(p - first);
    if (p < end && *p == '.') {
      const char* fraction = ++p;
      while (p < end && IsDigit(*p)) digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
      decimals = static_cast<size_t>(p - fraction);
      count += decimals;
    }
  }
  // More than 19 digits may have wrapped around; they go the long way.
  if (count == 0 || count > 19 || digits > (uint64_t{1} << 53)) return nullptr;
  if (p < end && !IsXmlSpace(*p)) return nullptr;
  const double magnitude = static_cast<double>(digits) / kPowersOfTen[decimals];
  value = negative ? -magnitude : magnitude;
  return p;
}

// A finite decimal number filling all of `part`; a leading "+" is allowed, as XML Schema writes
// numbers. from_chars alone would also take "inf", "nan" and hexadecimal-free forms we refuse.
std::optional<double> ReadDecimalPart(std::string_view part) {
  size_t first = 0;
  if (!part.empty() && part.front() == '+') {
    part.remove_prefix(1);
  } else if (!part.empty() && part.front() == '-') {
    first = 1;
  }
  if (first >= part.size() || !(IsDigit(part[first]) || part[first] == '.')) return std::nullopt;
  double value = 0;
  const char* end = part.data() + part.size();
  auto [ptr, ec] = std::from_chars(part.data(), end, value, std::chars_format::general);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

double ReadWavelength(std::string_view text) {
  std::string trimmed = text::Trim(text);
  std::optional<double> value = ReadDecimalPart(trimmed);
  return value ? *value : std::numeric_limits<double>::quiet_NaN();
}

std::optional<std::vector<double>> ReadValueList(std::string_view text) {
  std::vector<double> values;
  values.reserve(36);  // the usual spectrum: one allocation
  if (!ReadValueList(text, values)) return std::nullopt;
  return values;
}

bool ReadValueList(std::string_view text, std::vector<double>& values) {
  values.clear();
  const char* p = text.data();
  const char* const end = p + text.size();
  while (true) {
#if defined(__SSE2__)
    // Blocks of the text, and the last bytes in a copy padded with white space.
    if (static_cast<size_t>(end - p) >= kBlockReach) {
      if (const char* stop = ReadBlock(p, values); stop != p) {
        p = stop;
        continue;
      }
    } else if (p < end) {
      char tail[2 * kBlockReach];
      const size_t left = static_cast<size_t>(end - p);
      std::memcpy(tail, p, left);
      std::memset(tail + left, ' ', sizeof tail - left);
      const char* at = tail;
      for (const char* stop; at < tail + left && (stop = ReadBlock(at, values)) != at;) at = stop;
      if (at >= tail + left) return true;
      p += at - tail;
    }
#endif
    while (p < end && IsXmlSpace(*p)) ++p;
    if (p == end) return true;
    double value;
    if (const char* after = ReadShortDecimal(p, end, value)) {
      values.push_back(value);
      p = after;
      continue;
    }
    const char* after = p;
    while (after < end && !IsXmlSpace(*after)) ++after;
    std::optional<double> read =
        ReadDecimalPart(std::string_view(p, static_cast<size_t>(after - p)));
    if (!read) return false;
    values.push_back(*read);
    p = after;
  }
}

std::optional<std::vector<double>> SpectrumOnGrid(const std::vector<double>& values,
                                                  std::optional<double> start_nm,
                                                  double increment_nm) {
  std::vector<double> grid;
  if (!SpectrumOnGrid(values, start_nm, increment_nm, grid)) return std::nullopt;
  return grid;
}

bool SpectrumOnGrid(const std::vector<double>& values, std::optional<double> start_nm,
                    double increment_nm, std::vector<double>& grid) {
  if (!start_nm) {
    if (!(increment_nm == kGridStepNm)) return false;
    if (values.size() == 31) {
      start_nm = 400;
    } else if (values.size() == 36) {
      start_nm = kGridFirstNm;
    } else {
      return false;
    }
  }
  // Comparisons written so that NaN fails them.
  const double start = *start_nm;
  const double step = increment_nm;
  if (!(step == 1 || step == 2 || step == 5 || step == kGridStepNm)) return false;
  if (values.empty() || !(std::fmod(start, step) == 0)) return false;
  const double last = start + step * (static_cast<double>(values.size()) - 1);
  // The first and last grid points that are measured: the start is a multiple of a divisor of
  // 10, so every multiple of 10 between start and last is one of the values.
  const double first_measured =
      std::max(kGridFirstNm, std::ceil(start / kGridStepNm) * kGridStepNm);
  const double last_measured = std::min(kGridLastNm, std::floor(last / kGridStepNm) * kGridStepNm);
  if (!(first_measured <= kCoveredFirstNm && last_measured >= kCoveredLastNm)) return false;

  bool any_above_zero = false;
  bool all_finite = true;
  // The usual case, the grid itself: every value in place.
  if (start == kGridFirstNm && step == kGridStepNm && values.size() == size_t{kGridCount}) {
    grid.assign(values.begin(), values.end());
    for (double value : grid) {
      all_finite = all_finite && std::isfinite(value);
      any_above_zero = any_above_zero || value > 0;
    }
    return all_finite && any_above_zero;
  }
  grid.resize(kGridCount);
  for (int i = 0; i < kGridCount; ++i) {
    const double nm = std::clamp(kGridFirstNm + kGridStepNm * i, first_measured, last_measured);
    // Within the bounds checked above: start and last lie within reach of the grid.
    const double value = values[static_cast<size_t>(std::lround((nm - start) / step))];
    all_finite = all_finite && std::isfinite(value);
    any_above_zero = any_above_zero || value > 0;
    grid[i] = value;
  }
  return all_finite && any_above_zero;
}

}  // namespace tolvane
