/*
 * Checks the name rule against tables of cases: which strings IsValidName accepts, which pairs
 * NamesMatch joins, and what ToNfc produces. Each case carries its reason, which is printed when
 * the case fails. The validity table tests each forbidden range at both ends and one code point
 * past each end. The matching table also checks that NameKey leaves its own output unchanged.
 */
#include "platform/text/names.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/text.h"

namespace tolvane::text {
namespace {

// "a", the code point, "b".
std::string Between(char32_t c) {
  // The letters on each side are valid in themselves, so a refusal can come only from the code
  // point between them.
  std::string s = "a";
  AppendUtf8(s, c);
  return s += 'b';
}

// Cases from the Unicode Standard: UTF-8 well-formedness (table 3-7), the C0/C1 control
// ranges, the Bidi_Control property (PropList.txt), and the canonical decompositions of
// UnicodeData.txt.
TEST(Names, ValidNameTable) {
  struct Case {
    std::string name;
    // IsValidName's expected answer; `why` is printed beside a failing name.
    bool valid;
    const char* why;
  };
  // Ranges are probed at their bounds and just past them, as U+2029 and U+202F are around
  // U+202A-U+202E, so moving either bound by one makes a case fail.
  const Case cases[] = {
      {"Reds", true, "ASCII"},
      {"", true, "emptiness is for each kind of name to rule on"},
      {"  Blues  ", true, "surrounding blanks are trimmed, not refused"},
      {"Caf\xC3\xA9", true, "NFC"},
      {"Cafe\xCC\x81", true, "NFD is well-formed too"},
      {"\xF0\x9F\x8E\xA8 Paint", true, "4-byte code point"},
      {"a\xEF\xBF\xBD"
       "b",
       true, "U+FFFD written out is a character like any other"},
      {"a\xE2\x80\x8B"
       "b",
       true, "zero-width space is no control"},
      {"a\xE2\x80\xA8"
       "b",
       true, "line separator is no control character"},
      {"\xC2\xA0"
       "x",
       true, "no-break space"},
      {"a\xFF"
       "b",
       false, "byte FF"},
      {"a\xFE"
       "b",
       false, "byte FE"},
      {"a\xC3", false, "truncated sequence"},
      {"\x80", false, "lone continuation byte"},
      {"\xC0\xAF", false, "overlong /"},
      {"\xE0\x80\xAF", false, "overlong 3-byte"},
      {"\xED\xA0\x80", false, "surrogate"},
      {"\xF4\x90\x80\x80", false, "past U+10FFFF"},
      {std::string("a\0b", 3), false, "NUL"},
      {"a\tb", false, "C0 tab"},
      {"a\x1F"
       "b",
       false, "C0 last"},
      {"a\x7F"
       "b",
       false, "DEL"},
      {Between(0x80), false, "C1 first"},
      {Between(0x85), false, "C1 next line"},
      {Between(0x9F), false, "C1 last"},
      {Between(0xA0), true, "first past C1"},
      {Between(0x061C), false, "Arabic letter mark"},
      {Between(0x200D), true, "zero-width joiner, just below the marks"},
      {Between(0x200E), false, "LRM"},
      {Between(0x200F), false, "RLM"},
      {Between(0x2029), true, "paragraph separator, just below the embeddings"},
      {Between(0x202A), false, "LRE"},
      {Between(0x202E), false, "RLO"},
      {Between(0x202F), true, "narrow no-break space, just past them"},
      {Between(0x2065), true, "just below the isolates"},
      {Between(0x2066), false, "LRI"},
      {Between(0x2069), false, "PDI"},
      {Between(0x206A), true, "just past the isolates"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsValidName(c.name), c.valid) << c.why << ": " << EscapeControlCharacters(c.name);
}

TEST(Names, KeyMatchesCaseAndCanonicalEquivalenceOnly) {
  struct Case {
    std::string a, b;
    // Whether NamesMatch should join a and b.
    bool match;
    const char* why;
  };
  // The matching cases cover letter case, including folds that change length, and canonical
  // equivalence. The non-matching ones keep accents, inner blanks and compatibility equivalents
  // apart, and show that ill-formed names compare byte for byte after trimming.
  const Case cases[] = {
      {"Reds", "rEDS", true, "ASCII case"},
      {" Reds\t", "reds", true, "trimmed"},
      {"Caf\xC3\xA9", "Cafe\xCC\x81", true, "NFC and NFD"},
      {"CAF\xC3\x89", "cafe\xCC\x81", true, "NFC upper and NFD lower"},
      {"\xC3\x85ngstr\xC3\xB6m",
       "\xE2\x84\xAB"
       "ngstro\xCC\x88m",
       true, "Angstrom sign is A ring"},
      {"stra\xC3\x9F"
       "e",
       "STRASSE", true, "full case folding"},
      {"\xCE\xA3\xCE\xB1", "\xCF\x83\xCE\xB1", true, "Greek sigma"},
      {"\xE2\x84\xAA", "k", true, "Kelvin sign"},
      {"Cafe", "Caf\xC3\xA9", false, "an accent is no case"},
      {"a b", "ab", false, "inner blank"},
      {"x2", "x\xC2\xB2", false, "superscript two is only compatibility-equivalent"},
      {"a\xFF"
       "b",
       "a\xFE"
       "b",
       false, "ill-formed bytes are not all U+FFFD"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       false, "nor the character U+FFFD"},
      {"a\xFF"
       "b",
       "A\xFF"
       "b",
       false, "ill-formed names match byte for byte"},
      {"a\xFF"
       "b",
       "a\xFF"
       "b",
       true, "an ill-formed name matches itself"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamesMatch(c.a, c.b), c.match) << c.why;
    // A second NameKey must change nothing, for well-formed and ill-formed input alike.
    EXPECT_EQ(NameKey(NameKey(c.a)), NameKey(c.a)) << c.why << ": a key is its own key";
  }
}

TEST(Names, NfcComposesWellFormedTextOnly) {
  // The decomposed accent is composed onto its letter, and text already composed stays as it is.
  EXPECT_EQ(ToNfc("Cafe\xCC\x81"), "Caf\xC3\xA9");
  EXPECT_EQ(ToNfc("Caf\xC3\xA9"), "Caf\xC3\xA9");
  EXPECT_EQ(ToNfc("\xE2\x84\xAB"), "\xC3\x85");  // Angstrom sign to A ring
  // Letter case is kept; only the key folds it.
  EXPECT_EQ(ToNfc("CAFE\xCC\x81"), "CAF\xC3\x89");
  // A composition exclusion grows: U+0958 is U+0915 U+093C in NFC.
  EXPECT_EQ(ToNfc("\xE0\xA5\x98"), "\xE0\xA4\x95\xE0\xA4\xBC");
  // One ill-formed byte returns the whole string unchanged, so the decomposed sequence after it
  // stays decomposed.
  EXPECT_EQ(ToNfc("a\xFF"
                  "e\xCC\x81"),
            "a\xFF"
            "e\xCC\x81");
  // ToNfc does no forbidden-character check: an embedded NUL, kept by the length-taking
  // constructor, passes through with the rest of the ASCII.
  EXPECT_EQ(ToNfc(std::string("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace tolvane::text
