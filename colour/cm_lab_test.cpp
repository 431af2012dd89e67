/*
 * Checks CMLab's constructors, its byte and text forms, both clamps, the contrast colour and the
 * rounded text, and that value access fails on a record without coordinates. Byte-form results are
 * compared as bit patterns through bit_cast, because EXPECT_EQ on doubles treats -0.0 as equal to
 * 0.0 and a NaN as unequal to itself. Text cases hold embedded NULs and are built as std::string
 * literals, so the NULs count in their length.
 */
#include "colour/cm_lab.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "colour/color_math.h"
#include "platform/errors/errors.h"

namespace tolvane {
namespace {

using namespace std::string_literals;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CMLab, ValuesConstructorStoresEverythingAsGiven) {
  // Out-of-range values and an empty illuminant are kept as given, because this constructor
  // neither clamps nor fills in defaults.
  CMLab lab(150, -300, 12, "", "10");
  EXPECT_EQ(lab.GetCoordinates(), (std::vector<double>{150, -300, 12}));
  EXPECT_EQ(lab.ColorSpace(), "Lab");
  EXPECT_EQ(lab.Illuminant(), "");
  EXPECT_EQ(lab.Observer(), "10");
  EXPECT_EQ(lab.MeasurementMode, "M0");
  EXPECT_EQ(lab.aperture, QELCM::apertures::kMinusOne);
  EXPECT_EQ(lab.calibrationStatus, TOLVA::CalibrationStatuses::kZero);
}

TEST(CMLab, CopyTakesValuesAndConditionsButNotIdentity) {
  CMLab source(50, -3.5, 12, "D65", "10");
  source.name = "Cyan";
  source.GUID = "0123456789ABCDEF0123456789ABCDEF";
  source.Created = DateTime{2024, 9, 20, 13, 5, 0};
  source.aperture = QELCM::apertures::kOne;
  source.calibrationStatus = TOLVA::CalibrationStatuses::kOne;
  source.MeasurementMode = "M2";
  source.DeviceName = "device";
  source.DeviceSN = "sn";
  source.DRMProtected = true;
  source.Comment = "note";

  CMLab copy;
  copy.Constructor(&source);
  EXPECT_EQ(copy.GetCoordinates(), source.GetCoordinates());
  EXPECT_EQ(copy.Illuminant(), "D65");
  EXPECT_EQ(copy.Observer(), "10");
  EXPECT_EQ(copy.MeasurementMode, "M2");
  EXPECT_EQ(copy.DeviceName, "device");
  EXPECT_EQ(copy.DeviceSN, "sn");
  EXPECT_TRUE(copy.DRMProtected);
  EXPECT_EQ(copy.Comment, "note");
  // A copy is a new colour: it gets its own name and identifier.
  EXPECT_EQ(copy.name, "");
  EXPECT_EQ(copy.GUID, "");
  EXPECT_FALSE(copy.Created);
  EXPECT_EQ(copy.aperture, QELCM::apertures::kMinusOne);
  EXPECT_EQ(copy.calibrationStatus, TOLVA::CalibrationStatuses::kZero);

  CMLab from_nothing;
  // The null check comes before any write, so the record still has no coordinates afterwards.
  EXPECT_THROW(from_nothing.Constructor(static_cast<const CMLab*>(nullptr)), NilObjectError);
  EXPECT_EQ(from_nothing.ChannelCount(), 0);
}

TEST(CMLab, ByteFormIsThreeLittleEndianDoublesBitForBit) {
  CMLab one(1.0, -2.0, 0.5, "D50", "2");
  // IEEE 754 1.0 is 3FF0000000000000, -2.0 is C000000000000000, 0.5 is 3FE0000000000000.
  const std::vector<uint8_t> expected = {0, 0, 0, 0,    0, 0, 0xF0, 0x3F, 0, 0, 0,    0,
                                         0, 0, 0, 0xC0, 0, 0, 0,    0,    0, 0, 0xE0, 0x3F};
  EXPECT_EQ(one.MemoryBlockValue(), expected);

  // Negative zero, the smallest denormal, kNoValue, infinity, a tiny negative value and one with
  // seventeen significant digits; each must come back with the same bits.
  const double awkward[][3] = {
      {-0.0, std::numeric_limits<double>::denorm_min(), kNoValue},
      {std::numeric_limits<double>::infinity(), -1e-300, 50.123456789012345},
  };
  for (const auto& v : awkward) {
    // The byte form carries only the three numbers, so the D50 and 2 given here come back as empty
    // illuminant and observer.
    CMLab back(std::span<const uint8_t>(CMLab(v[0], v[1], v[2], "D50", "2").MemoryBlockValue()));
    ASSERT_EQ(back.ChannelCount(), 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(std::bit_cast<uint64_t>(back.CoordinateAtIndex(i)), std::bit_cast<uint64_t>(v[i]));
    }
    EXPECT_EQ(back.ColorSpace(), "Lab");
    EXPECT_EQ(back.Illuminant(), "");
    EXPECT_EQ(back.Observer(), "");
  }
  // A NaN payload survives too.
  const uint64_t nan_bits = 0x7FF8000000012345u;
  CMLab nan_lab(std::bit_cast<double>(nan_bits), 0, 0, "D50", "2");
  CMLab nan_back(std::span<const uint8_t>(nan_lab.MemoryBlockValue()));
  EXPECT_EQ(std::bit_cast<uint64_t>(nan_back.L()), nan_bits);
}

TEST(CMLab, ByteFormOfAnotherSizeLeavesNoCoordinates) {
  // No bytes, one byte too few, one too many and twice 24 all leave the record untouched.
  for (size_t size : {0u, 23u, 25u, 48u}) {
    CMLab lab(std::span<const uint8_t>(std::vector<uint8_t>(size, 0)));
    EXPECT_EQ(lab.ChannelCount(), 0) << size;
    EXPECT_EQ(lab.ColorSpace(), "") << size;
    EXPECT_THROW(lab.L(), OutOfBoundsError) << size;
  }
}

TEST(CMLab, TextFormWritesUntitledAndSevenDigits) {
  CMLab lab(50.123456789, -0.5, 1e-7, "D65", "10");
  // A name of only blanks counts as blank and is written as "Untitled"; the non-blank name below
  // keeps its blanks.
  lab.name = "  ";
  EXPECT_EQ(lab.toDictionaryString(),
            "Untitled\0"s
            "50.12346\0"s
            "-0.5\0"s
            "1.000000e-7");
  lab.name = " Red ";
  EXPECT_EQ(lab.toDictionaryString(),
            " Red \0"s
            "50.12346\0"s
            "-0.5\0"s
            "1.000000e-7");
}

TEST(CMLab, TextFormReadsThreeOrFourFields) {
  // Expected values follow the field rules: three numbers, or a trimmed name and three numbers;
  // any other count reads as zeros without a name.
  struct Case {
    // Fields sit in separate literals because a "\0" written straight before a digit would read as
    // a longer octal escape. Adjacent literals are joined only after escapes are resolved.
    std::string text;
    std::string name;
    double L, a, b;
  } cases[] = {
      {"50\0"s
       "10\0"s
       "-20",
       "", 50, 10, -20},
      {" Red \0"s
       "50\0"s
       "10\0"s
       "-20",
       "Red", 50, 10, -20},
      {"Untitled\0"s
       "50.12346\0"s
       "-0.5\0"s
       "1.000000e-7",
       "Untitled", 50.12346, -0.5, 1e-7},
      {"Na\0me\0"s
       "50\0"s
       "10\0"s
       "-20",
       "", 0, 0, 0},  // a NUL inside the name: five fields
      {"50\0"s
       "10",
       "", 0, 0, 0},
      {"", "", 0, 0, 0},
      {"x\0"s
       "abc\0"s
       "1,5\0"s
       " 4e2x",
       "x", 0, 1, 400},
      {"\0\0"s, "", 0, 0, 0},  // three empty fields
  };
  // In the cases, "abc" reads as 0, "1,5" as 1 (the comma is no separator) and " 4e2x" as 400. A
  // NUL inside a name makes a fifth field, so that case reads zeros.
  for (const Case& c : cases) {
    CMLab lab{std::string_view(c.text)};
    EXPECT_EQ(lab.name, c.name) << c.name;
    EXPECT_EQ(lab.GetCoordinates(), (std::vector<double>{c.L, c.a, c.b})) << c.name;
    // The text form always gives D50 and 2, even for field counts that read as zeros.
    EXPECT_EQ(lab.Illuminant(), "D50");
    EXPECT_EQ(lab.Observer(), "2");
  }
}

TEST(CMLab, TextFormRoundTripKeepsSevenSignificantDigits) {
  CMLab lab(12.3456789, -98.7654321, 0.000123456789, "D50", "2");
  lab.name = "Blue 072";
  // The name comes back unchanged, and each value only as precise as its text: 12.3456789 returns
  // as 12.34568. EXPECT_DOUBLE_EQ allows for the last bits of the decimal reading.
  CMLab back{std::string_view(lab.toDictionaryString())};
  EXPECT_EQ(back.name, "Blue 072");
  EXPECT_DOUBLE_EQ(back.L(), 12.34568);
  EXPECT_DOUBLE_EQ(back.a(), -98.76543);
  EXPECT_DOUBLE_EQ(back.b(), 0.0001235);
}

TEST(CMLab, ConstrainAndLimitClampDifferently) {
  // From the clamp rules: Constrain bounds a* and b* at 128 and turns NaN into the lower bound;
  // Limit bounds them at 127 and leaves NaN alone.
  struct Case {
    double in[3], constrained[3], limited[3];
  } cases[] = {
      {{-5, 200, -200}, {0, 128, -128}, {0, 127, -128}},
      {{150, -300, 300}, {100, -128, 128}, {100, -128, 127}},
      {{100, 127, -128}, {100, 127, -128}, {100, 127, -128}},
      {{50, 127.5, 0}, {50, 127.5, 0}, {50, 127, 0}},
  };
  // In the first case, L* -5 becomes 0 under both clamps, while a* 200 becomes 128 under Constrain
  // and 127 under Limit. The last case keeps 127.5 under Constrain and cuts it to 127 under Limit.
  for (const Case& c : cases) {
    CMLab constrained(c.in[0], c.in[1], c.in[2], "D50", "2");
    constrained.Constrain();
    CMLab limited(c.in[0], c.in[1], c.in[2], "D50", "2");
    limited.Limit();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(constrained.CoordinateAtIndex(i), c.constrained[i]) << c.in[0] << " " << i;
      EXPECT_EQ(limited.CoordinateAtIndex(i), c.limited[i]) << c.in[0] << " " << i;
    }
  }
  CMLab nan_constrained(kNaN, kNaN, kNaN, "D50", "2");
  nan_constrained.Constrain();
  EXPECT_EQ(nan_constrained.GetCoordinates(), (std::vector<double>{0, -128, -128}));
  CMLab nan_limited(kNaN, kNaN, kNaN, "D50", "2");
  // Every comparison with a NaN is false, so Limit writes nothing and the NaNs stay.
  nan_limited.Limit();
  EXPECT_TRUE(std::isnan(nan_limited.L()) && std::isnan(nan_limited.a()) &&
              std::isnan(nan_limited.b()));
}

TEST(CMLab, ContrastColourSwitchesAboveSeventy) {
  // 70 is not above 70, so it still gets the light colour; 70.0001 switches to dark.
  EXPECT_EQ(CMLab(70, 0, 0, "D50", "2").Contrastcolor(), (RGBColor{245, 245, 245}));
  EXPECT_EQ(CMLab(70.0001, 0, 0, "D50", "2").Contrastcolor(), (RGBColor{10, 10, 10}));
}

TEST(CMLab, RoundedTextRoundsHalvesAwayFromZero) {
  EXPECT_EQ(CMLab(50.5, -0.4, -12.5, "D50", "2").roundedText(), "51 0 -13");
  EXPECT_EQ(CMLab(50.2, -3.4, 12, "D50", "2").roundedText(), "50 -3 12");
  // -2.5 and 2.5 round away from zero to -3 and 3, not to the even number. 1234567 comes out in
  // the number text's exponent form.
  EXPECT_EQ(CMLab(-2.5, 2.5, 1234567.4, "D50", "2").roundedText(), "-3 3 1.234567e+6");
}

TEST(CMLab, RecordWithoutCoordinatesFailsOnEveryValueAccess) {
  CMLab empty;
  // Each operation sits in its own std::function, so every one is checked even after another
  // throws. The setter a(1), Constrain, Limit and toJson fail just as the getters do.
  const std::function<void()> ops[] = {
      [&] { empty.L(); },
      [&] { empty.a(1); },
      [&] { empty.b(); },
      [&] { empty.Constrain(); },
      [&] { empty.Limit(); },
      [&] { empty.Contrastcolor(); },
      [&] { empty.MemoryBlockValue(); },
      [&] { empty.toDictionaryString(); },
      [&] { empty.roundedText(); },
      [&] { empty.toJson(); },
  };
  for (size_t i = 0; i < std::size(ops); ++i) EXPECT_THROW(ops[i](), OutOfBoundsError) << i;
  // getDensity_OLD never reads the coordinates, so it returns nullptr instead of throwing.
  EXPECT_EQ(empty.getDensity_OLD("C"), nullptr);
}

}  // namespace
}  // namespace tolvane
