#include "platform/text/text.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/text/internal/double_samples.h"
#include "platform/text/number_text.h"

namespace tolvane::text {
namespace {

TEST(Text, TrimRemovesExactlyTheTrimSet) {
  // Every code point of the trim set, at both ends, in UTF-8.
  const char32_t set[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                          0x180E, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : set) {
    std::string s;
    AppendUtf8(s, c);
    EXPECT_EQ(Trim(s + "a b" + s), "a b") << std::hex << static_cast<uint32_t>(c);
  }
  // Look-alikes that are not in the set stay: zero-width space, BOM, NUL, U+200B.
  for (char32_t c : {char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x00}, char32_t{0x1F}}) {
    std::string s;
    AppendUtf8(s, c);
    EXPECT_EQ(Trim(s + "x"), s + "x");
  }
  EXPECT_EQ(Trim(" \t\r\n "), "");
  EXPECT_EQ(Trim(""), "");
}

TEST(Text, CaseInsensitiveCompareUsesSimpleUpperMapping) {
  EXPECT_TRUE(EqualsIgnoreCase("Library_Colors", "LIBRARY_colors"));
  EXPECT_TRUE(EqualsIgnoreCase("straße", "STRAßE"));  // simple mapping keeps ß
  EXPECT_TRUE(EqualsIgnoreCase("ÄÖÜ", "äöü"));
  EXPECT_FALSE(EqualsIgnoreCase("abc", "abd"));
  // A prefix sorts first; the underscore sorts after the letters once mapped to upper case.
  EXPECT_LT(CompareIgnoreCase("abc", "abcd"), 0);
  EXPECT_GT(CompareIgnoreCase("a_", "aZ"), 0);
  EXPECT_LT(CompareIgnoreCase("b", "C"), 0);
  EXPECT_EQ(ToUpper("dä"), "DÄ");
  EXPECT_EQ(ToLower("DÄ"), "dä");
}

TEST(Text, Utf8Validation) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"\xC3\xA4", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC3", false},
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
  EXPECT_EQ(NormalizeToUtf8("caf\xE9"), "café");
  EXPECT_EQ(NormalizeToUtf8("café"), "café");
}

TEST(Text, CutTextKeepsWholeCharactersAndMarksTheCut) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"", 0, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc...[cut from 4 bytes]"},
      {"abc", 0, "...[cut from 3 bytes]"},
      // Characters, not bytes: three two-byte characters fit in three.
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9x", 2, "\xC3\xA9\xC3\xA9...[cut from 7 bytes]"},
      // An ill-formed byte counts as one character.
      {"\xFF\xFFzz", 2, "\xFF\xFF...[cut from 4 bytes]"},
      {"ab\xF0\x9F\x98\x80", 3, "ab\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(CutText(c.in, c.max), c.out) << c.in << " " << c.max;
}

TEST(Text, EscapeControlCharactersCannotForgeLines) {
  EXPECT_EQ(EscapeControlCharacters("a\r\nb\tc\\d\x01"), "a\\r\\nb\\tc\\\\d\\x01");
  EXPECT_EQ(EscapeControlCharacters("bad\xFF"), "bad\\xFF");
  EXPECT_EQ(EscapeControlCharacters("ok ä"), "ok ä");
}

TEST(Text, EscapeControlCharactersAtTheEdgesOfEachRange) {
  // The ranges that can break or hide a log line: C0, DEL, C1 (U+0080..U+009F, NEL among them)
  // and the Unicode line and paragraph separators. Their neighbours pass unchanged.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\x1F", "\\x1F"},
      {" ", " "},
      {"~", "~"},
      {"\x7F", "\\x7F"},
      {"\u0080", "\\x80"},
      {"\u0085", "\\x85"},
      {"\u009F", "\\x9F"},
      {"\u00A0", "\u00A0"},
      {"\u2027", "\u2027"},
      {"\u2028", "\\u2028"},
      {"\u2029", "\\u2029"},
      {"\u202F", "\u202F"},
      {"a\u2028b\x7F", "a\\u2028b\\x7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControlCharacters(c.in), c.out) << c.in;
}

TEST(Text, InvisibleFormatCharactersAreEscapedAtTheEdgesOfEachRange) {
  // Characters that reorder or hide the text around them (bidirectional embeddings, overrides
  // and isolates, zero-width characters, the byte order mark, tags): escaped by both functions;
  // their neighbours pass unchanged. EscapeFormatCharacters leaves control characters be.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\u00AD", "\\u00AD"},         {"\u00AC", "\u00AC"},
      {"\u061C", "\\u061C"},         {"\u200A", "\u200A"},
      {"\u200B", "\\u200B"},         {"\u200F", "\\u200F"},
      {"\u2010", "\u2010"},          {"\u2029\u202A", "\\u2029\\u202A"},
      {"\u202E", "\\u202E"},         {"\u2066", "\\u2066"},
      {"\u2069", "\\u2069"},         {"\u2070", "\u2070"},
      {"\uFEFF", "\\uFEFF"},         {"\U000E0041", "\\U000E0041"},
      {"ab\u202Edc", "ab\\u202Edc"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControlCharacters(c.in), c.out) << c.in;
  EXPECT_EQ(EscapeFormatCharacters("a\r\n\u202Eb\\"), "a\r\n\\u202Eb\\");
  EXPECT_EQ(EscapeFormatCharacters("plain"), "plain");
}

TEST(Text, Hex) {
  EXPECT_EQ(HexEncode("\x01\xAB"), "01AB");
  EXPECT_EQ(HexEncode("\x01\xAB", false), "01ab");
  EXPECT_EQ(HexDecode("52656420c3a4").value(), "Red ä");
  EXPECT_FALSE(HexDecode("abc").has_value());
  EXPECT_FALSE(HexDecode("zz").has_value());
  EXPECT_EQ(HexDecode("").value(), "");
}

TEST(Text, CaseInsensitiveMapKeepsFirstKeyAndOrder) {
  CaseInsensitiveMap<int> map;
  map.Set("Port", 1);
  map.Set("name", 2);
  map.Set("PORT", 3);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.begin()->first, "Port");
  EXPECT_EQ(*map.Find("port"), 3);
  EXPECT_TRUE(map.Remove("NAME"));
  EXPECT_EQ(map.Find("name"), nullptr);
}

TEST(NumberText, SevenDigitForm) {
  // Expected texts from the system's own examples of its number text.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {100, "100"},
      {-2.5, "-2.5"},
      {0.5, "0.5"},
      {123.456789, "123.4568"},
      {50.123456789, "50.12346"},
      {0.000123456, "0.0001235"},
      {0.00001, "0.00001"},
      {0.0000099, "9.900000e-6"},
      {999999.99, "1000000"},
      {1000000, "1000000"},
      {1000001, "1.000001e+6"},
      {1234567, "1.234567e+6"},
      {12345678, "1.234568e+7"},
      {0.000001, "1.000000e-6"},
      {0.000009, "9.000000e-6"},
      {1.7e308, "1.700000e+308"},
      {0.05, "0.05"},
      {0.1, "0.1"},
      {-1234567, "-1.234567e+6"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.value), c.text) << c.value;
  EXPECT_EQ(FormatNumber(std::nan("")), "NaN");
}

// Finite Doubles over the whole range, and the fixed-point range densely: reflectances, every
// number of decimals, and the values on and next to a half of the last decimal kept (where
// rounding must follow the exact value).
std::vector<double> NumberTextSamples() {
  std::vector<double> values = text_testing::FiniteDoubleSamples(20000);
  std::mt19937_64 random(23);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 50000; ++i) {
    values.push_back(unit(random) * 1.5);
    values.push_back(-unit(random) * std::pow(10.0, static_cast<int>(random() % 12) - 5));
  }
  for (int decimals = 0; decimals <= 7; ++decimals) {
    const double scale = std::pow(10.0, decimals);
    for (int i = 0; i < 5000; ++i) {
      const double k = std::floor(unit(random) * std::pow(10.0, 7 - decimals) * 1.1);
      for (double on : {(k + 0.5) / scale, k / scale}) {
        values.push_back(on);
        values.push_back(std::nextafter(on, 0.0));
        values.push_back(std::nextafter(on, 1e9));
      }
    }
  }
  return values;
}

// The number text is defined through printf's "%.6e" and "%.*f" in the C locale (the tests run
// in it); the formatter must give the same text for every finite Double.
TEST(NumberText, FormatWritesWhatPrintfWrites) {
  const std::vector<double> values = NumberTextSamples();
  for (double value : values) {
    const double magnitude = std::fabs(value);
    char buf[400];
    std::string expected;
    if (value == 0) {
      expected = "0";
    } else if (magnitude > 1000000.0 || magnitude < 0.00001) {
      std::snprintf(buf, sizeof buf, "%.6e", value);
      expected = buf;
      // Without the exponent's leading zeros.
      const size_t digits = expected.find('e') + 2;
      while (digits + 1 < expected.size() && expected[digits] == '0') expected.erase(digits, 1);
    } else {
      int before_point = 0;
      for (double m = magnitude; m >= 1.0 && before_point < 7; m /= 10) ++before_point;
      std::snprintf(buf, sizeof buf, "%.*f", 7 - before_point, value);
      expected = buf;
      if (expected.find('.') != std::string::npos) {
        while (expected.back() == '0') expected.pop_back();
        if (expected.back() == '.') expected.pop_back();
      }
      if (expected == "-0") expected = "0";
    }
    ASSERT_EQ(FormatNumber(value), expected) << std::hexfloat << value;
  }
}

TEST(NumberText, ReadBackIsTheTextReadBack) {
  std::vector<double> values = NumberTextSamples();
  for (double edge : {0.0, -0.0, 1e-5, -1e-5, 1e6, -1e6, 999999.95, 0.000009999995})
    values.push_back(edge);
  for (double value : values) {
    const double expected = ReadDecimal(FormatNumber(value));
    ASSERT_EQ(std::bit_cast<uint64_t>(ReadBackNumber(value)), std::bit_cast<uint64_t>(expected))
        << std::hexfloat << value;
  }
}

// A whole number reads as ReadDecimal reads it; anything ReadDecimal would read as another
// number (a cut, a prefix, the 0 of no number, an infinity) is no whole number. Cases from
// ReadDecimal's grammar and the values clients send.
TEST(NumberText, WholeDecimalReading) {
  struct Case {
    std::string text;
    std::optional<double> value;
  } cases[] = {
      {"12.5", 12.5},
      {" -3 ", -3},
      {"\t+.5\r\n", 0.5},
      {"1.5e-3", 0.0015},
      {"7.", 7},
      {"1e-400", 0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {std::string(126, ' ') + "5", 5},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"1,5", std::nullopt},
      {"4e2x", std::nullopt},
      {"1e", std::nullopt},
      {"1 2", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"&hFF", std::nullopt},
      {"inf", std::nullopt},
      {"NaN", std::nullopt},
      {"Infinity", std::nullopt},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"1.7976931348623159e308", std::nullopt},
      {std::string(127, ' ') + "5", std::nullopt},
      {"0." + std::string(130, '0') + "1", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadWholeDecimal(c.text), c.value) << c.text;
    if (c.value) {
      EXPECT_EQ(ReadDecimal(c.text), *c.value) << c.text;
    }
  }
}

TEST(NumberText, DecimalReading) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"", 0},          {"12.5", 12.5}, {"-3", -3},   {"4e2x", 400},      {"1,5", 1}, {"abc", 0},
      {"  \t\r\n7", 7}, {"+.5", 0.5},   {".", 0},     {"1e", 1},          {"1e+", 1}, {"&hFF", 255},
      {"&h1z2", 18},    {"&o17", 15},   {"&B101", 5}, {"&x1", 0},         {"&", 0},   {"- 1", 0},
      {"inf", 0},       {"nan", 0},     {"0x10", 0},  {"1.5e-3", 0.0015},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadDecimal(c.text), c.value) << c.text;
  // Only the first 127 bytes count.
  EXPECT_EQ(ReadDecimal(std::string(126, ' ') + "5"), 5);
  EXPECT_EQ(ReadDecimal(std::string(127, ' ') + "5"), 0);
  // strtod's Double, bit for bit: the texts numbers are written in, their neighbours, the ends
  // of the range and past them, and long digit runs.
  std::vector<std::string> texts = {"1e400",
                                    "-1e400",
                                    "1e-400",
                                    "4.9e-324",
                                    "2.4703282292062328e-324",
                                    "2.4703282292062327e-324",
                                    "-0",
                                    "+0.0",
                                    "00012.50",
                                    "1.7976931348623158e308",
                                    "1.7976931348623159e308",
                                    std::string(120, '9'),
                                    "0." + std::string(110, '0') + "1e100"};
  char buf[64];
  const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  for (double value : text_testing::FiniteDoubleSamples(20000)) {
    for (const char* format : {"%.7g", "%.17g", "%.20g", "%+.3e", "%.25f"}) {
      std::snprintf(buf, sizeof buf, format, value);
      texts.push_back(buf);
    }
  }
  for (const std::string& t : texts) {
    const double expected = strtod_l(t.c_str(), nullptr, c_locale);
    const double read = ReadDecimal(t);
    ASSERT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << t;
  }
  freelocale(c_locale);
  // The host's locale plays no part.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(ReadDecimal("2.5"), 2.5);
  EXPECT_EQ(FormatNumber(2.5), "2.5");
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
}  // namespace tolvane::text
