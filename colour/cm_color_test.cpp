/*
 * Checks CMColor's initial state, that it keeps its own copy of the coordinates, the quarter-grid
 * equivalence in both directions, pattern formatting, and the three accepted creation-date forms.
 */
#include "colour/cm_color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/errors/errors.h"

namespace tolvane {
namespace {

// Builds a bare base record through Constructor, the way the kinds set theirs.
CMColor Make(const std::vector<double>& coordinates, const std::string& space) {
  CMColor color;
  color.Constructor(coordinates, space);
  return color;
}

TEST(CMColorTest, NewRecordHoldsInitialValues) {
  const CMColor color;
  EXPECT_EQ(color.ChannelCount(), 0);
  EXPECT_EQ(color.ColorSpace(), "");
  EXPECT_TRUE(color.GetCoordinates().empty());
  // An empty format does not throw here, because there are no coordinates to format.
  EXPECT_EQ(color.ToString("", ","), "");
  EXPECT_EQ(color.CoordinateAtIndex(0), -1000.0);
  EXPECT_EQ(color.aperture, QELCM::apertures::kMinusOne);
  EXPECT_EQ(color.calibrationStatus, TOLVA::CalibrationStatuses::kZero);
  EXPECT_FALSE(color.DRMProtected);
  EXPECT_FALSE(color.Created.has_value());
  EXPECT_EQ(color.csColor, 0);
  EXPECT_FALSE(color.Tag.has_value());
}

TEST(CMColorTest, KeepsItsOwnCopyOfTheCoordinates) {
  std::vector<double> input = {1, 2, 3};
  CMColor color = Make(input, "Lab");
  // Changing the input and the returned copy afterwards must leave the record's coordinates as
  // they were.
  input[0] = 99;
  std::vector<double> out = color.GetCoordinates();
  out[1] = 99;
  EXPECT_EQ(color.GetCoordinates(), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(color.ChannelCount(), 3);
  EXPECT_EQ(color.ColorSpace(), "Lab");
  EXPECT_EQ(color.CoordinateAtIndex(2), 3);
  EXPECT_EQ(color.CoordinateAtIndex(3), -1000.0);
  EXPECT_EQ(color.CoordinateAtIndex(-1), -1000.0);
  // A second constructor call replaces, shrinking the array.
  color.Constructor({7}, "Density");
  EXPECT_EQ(color.GetCoordinates(), (std::vector<double>{7}));
  EXPECT_EQ(color.ColorSpace(), "Density");
}

TEST(CMColorTest, EquivalentComparesSpaceAndQuarterGrid) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::vector<double> a;
    std::string space_a;
    std::vector<double> b;
    std::string space_b;
    bool equivalent;
  } cases[] = {
      {{50.0, 0.125, -0.125}, "Lab", {50.12, 0.3, -0.2}, "LAB", true},
      {{50.12}, "Lab", {50.2}, "Lab", false},
      {{-0.125}, "Lab", {0.125}, "Lab", false},
      {{1, 2, 3}, "Lab", {1, 2, 3, 4}, "Lab", false},
      {{1, 2, 3}, "Lab", {1, 2, 3}, "Spectral", false},
      {{}, "Lab", {}, "lab", true},
      {{kNoValue}, "Lab", {kNoValue}, "Lab", true},
      // Both quadruple to infinity in the rounding.
      {{4.5e307}, "Lab", {1e308}, "Lab", true},
      // A NaN never differs.
      {{nan, 5}, "Lab", {3, 5}, "Lab", true},
  };
  // Each case runs both ways, since equivalence must be symmetric. In the first case 50.12 rounds
  // to 50.0 and 0.3 rounds to 0.25, like 0.125, so the records match. In the second, 50.2 rounds
  // to 50.25, so they do not.
  for (const auto& c : cases) {
    const CMColor a = Make(c.a, c.space_a);
    const CMColor b = Make(c.b, c.space_b);
    EXPECT_EQ(a.equivalent(&b), c.equivalent) << c.space_a << " " << c.a.size();
    EXPECT_EQ(b.equivalent(&a), c.equivalent) << c.space_b << " " << c.b.size();
  }
  // The null check comes before any comparison, even for a record with one coordinate.
  EXPECT_THROW(Make({1}, "Lab").equivalent(nullptr), NilObjectError);
}

TEST(CMColorTest, ToStringFormatsEachCoordinateWithThePattern) {
  const CMColor color = Make({50, -1.23456, 0.5}, "Lab");
  EXPECT_EQ(color.ToString("0.00", ", "), "50.00, -1.23, 0.50");
  // With "0.##" trailing zeros are dropped, so 50 and 0.5 print without extra decimals while
  // -1.23456 keeps two.
  EXPECT_EQ(color.ToString("0.##", ";"), "50;-1.23;0.5");
  EXPECT_THROW(color.ToString("", ","), InvalidArgumentError);
  // Beyond the type, the exact message text is pinned down.
  try {
    color.ToString("", ",");
  } catch (const InvalidArgumentError& e) {
    EXPECT_STREQ(e.what(), "Format cannot be empty.");
  }
}

TEST(CMColorTest, SetCreationDateAcceptsThreeFormsAtTheStart) {
  const struct {
    const char* text;
    DateTime expected;
  } accepted[] = {
      {"2024-09-20 10:11:12", {2024, 9, 20, 10, 11, 12}},
      {"2024-09-20 10:11", {2024, 9, 20, 10, 11, 0}},
      {"2024-09-20", {2024, 9, 20, 0, 0, 0}},
      {"2024-09-20T10:11:12", {2024, 9, 20, 0, 0, 0}},
  };
  // The "T" form is accepted only as far as its leading date: the time after the T is ignored,
  // giving midnight.
  for (const auto& c : accepted) {
    CMColor color;
    color.setCreationDate(c.text);
    ASSERT_TRUE(color.Created.has_value()) << c.text;
    EXPECT_EQ(*color.Created, c.expected) << c.text;
  }
  const DateTime earlier{2001, 2, 3, 4, 5, 6};
  // Each rejected text is tried twice: on a fresh record it leaves Created unset, and on a record
  // that already has a date it leaves that date in place.
  for (const char* text : {"20.09.2024", "2024-13-01", ""}) {
    CMColor color;
    color.setCreationDate(text);
    EXPECT_FALSE(color.Created.has_value()) << text;
    color.Created = earlier;
    color.setCreationDate(text);
    EXPECT_EQ(*color.Created, earlier) << text;
  }
}

}  // namespace
}  // namespace tolvane
