/*
 * Tests cmDensity: the channel choice at construction, channel lookup, the two ratio measures,
 * JSON writing with 20-digit numbers, reading with conversions and failures, fromJSON absorbing
 * failures, Copy, and the failures of a colour without densities.
 */
#include "colour/cm_density.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "colour/color_math.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"

namespace tolvane {
namespace {

// G20 shows numbers with 20 significant digits, so a value such as 1.23 appears with its binary
// rounding error.
std::string Text(const Json& json) { return json.ToText(JsonNumberStyle::kG20); }

// Parses the text and builds through the JSON overload, so reading failures reach the test.
cmDensity Read(std::string_view json_text) {
  const Json json = Json::Parse(json_text);
  return cmDensity(&json);
}

TEST(cmDensity, ConstructorKeepsAKnownChannelOrPicksTheDominantOne) {
  // Expected letters from the dominant-channel rule: grayness 82 or more gives V, else the
  // largest density, the last of V, C, M, Y among equals.
  struct Case {
    double c, m, y, v;
    const char* channel;
    const char* expected;
  } cases[] = {
      {0.5, 0.75, 1.0, 0.6, "m", "M"},
      {0.5, 0.75, 1.0, 0.6, "", "Y"},
      {0.5, 0.75, 1.0, 0.6, "K", "Y"},
      {0.5, 0.75, 1.0, 0.6, "CM", "Y"},
      {1.0, 0.9, 0.85, 0.95, "C", "C"},
      {1.0, 0.9, 0.85, 0.95, "", "V"},
      {1.2, 0.3, 0.3, 1.2, "", "C"},
      {kNoValue, kNoValue, kNoValue, kNoValue, "", "-"},
      {kNoValue, kNoValue, kNoValue, kNoValue, "v", "V"},
  };
  // Traced: 0.5, 0.75, 1.0 has grayness 50, below 82, so the largest density, Y, wins. 1.0, 0.9,
  // 0.85 has grayness 85, so V. 1.2, 0.3, 0.3 has grayness 25, and C ties V at 1.2; C comes after
  // V in the order, so C wins.
  for (const Case& c : cases) {
    cmDensity d(c.c, c.m, c.y, c.v, c.channel);
    EXPECT_EQ(d.Channel, c.expected) << c.c << " " << c.channel;
    EXPECT_EQ(d.GetCoordinates(), (std::vector<double>{c.c, c.m, c.y, c.v}));
    EXPECT_EQ(d.ColorSpace(), "Density");
  }
}

TEST(cmDensity, DensityLooksUpAChannelLetter) {
  cmDensity d(0.5, 0.75, 1.0, 0.6, "m");
  EXPECT_EQ(d.Density("y"), 1.0);
  EXPECT_EQ(d.Density("V"), 0.6);
  EXPECT_EQ(d.Density(""), 0.75);  // its own channel
  EXPECT_EQ(d.Density("K"), 0);
  // A dash is not a channel letter, so it gives 0 like any other text.
  EXPECT_EQ(d.Density("-"), 0);
  cmDensity none(kNoValue, kNoValue, kNoValue, kNoValue, "");
  EXPECT_EQ(none.Density(""), 0);  // channel "-"
  // Writing a density does not re-file the colour.
  d.M(0.1);
  EXPECT_EQ(d.Channel, "M");
  EXPECT_EQ(d.Density(""), 0.1);
}

TEST(cmDensity, HueErrorAndGrayness) {
  // Hand-computed: middle over range, and smallest over largest, in percent.
  cmDensity even(0.5, 0.75, 1.0, 0.6, "");
  // For 0.5, 0.75, 1.0 the middle lies halfway, (0.75 - 0.5) / 0.5 = 50 percent, and the smallest
  // over the largest is 0.5 / 1.0 = 50 percent.
  EXPECT_DOUBLE_EQ(even.HueError(), 50);
  EXPECT_DOUBLE_EQ(even.Grayness(), 50);
  cmDensity skewed(1.0, 0.25, 0.5, 0.6, "");
  EXPECT_DOUBLE_EQ(skewed.HueError(), 100.0 / 3);
  EXPECT_DOUBLE_EQ(skewed.Grayness(), 25);
  cmDensity flat(0.4, 0.4, 0.4, 0.4, "");
  // With all three equal the range is 0, so the ratio is 0 / 0.
  EXPECT_TRUE(std::isnan(flat.HueError()));
  EXPECT_DOUBLE_EQ(flat.Grayness(), 100);
}

TEST(cmDensity, WritesJsonInOrderWithG20Numbers) {
  cmDensity d(1, 1.23, kNoValue, 0.5, "Y");
  EXPECT_EQ(Text(d.toJSON()),
            R"({"type":"density","channel":"Y","c":1.0,"m":1.2299999999999999822,)"
            R"("y":1.6999999999999999388e+308,"v":0.5,"devicename":"","devicesn":"",)"
            R"("name":"","guid":""})");
  // Comment and created appear only once set; the next check starts at "name" to cover the tail of
  // the form.
  d.Comment = " x ";
  d.Created = DateTime{2024, 9, 20, 13, 5, 0};
  d.name = "n";
  d.GUID = "g";
  EXPECT_EQ(Text(d.toJSON()).substr(Text(d.toJSON()).find("\"name\"")),
            R"("name":"n","comment":" x ","guid":"g","created":"2024-09-20 13:05:00"})");
  // A comment of spaces only counts as blank and is left out.
  d.Comment = "   ";
  EXPECT_FALSE(d.toJSON().HasKey("comment"));
}

TEST(cmDensity, JsonRoundTripKeepsWhatTheFormCarries) {
  cmDensity d(1.23, 0.1, kNoValue, -0.0, "C");
  d.name = "n";
  d.DeviceName = "dev";
  d.DeviceSN = "sn";
  d.Comment = " c ";
  d.GUID = "g";
  d.Created = DateTime{2023, 12, 31, 23, 59, 59};
  // These three get values other than their initial ones, so the read-back can show they are lost.
  d.aperture = QELCM::apertures::kOne;
  d.calibrationStatus = TOLVA::CalibrationStatuses::kOne;
  d.DRMProtected = true;

  const cmDensity back = Read(Text(d.toJSON()));
  EXPECT_EQ(back.GetCoordinates(), d.GetCoordinates());
  EXPECT_EQ(back.Channel, "C");
  EXPECT_EQ(back.ColorSpace(), "Density");
  EXPECT_EQ(back.name, "n");
  EXPECT_EQ(back.DeviceName, "dev");
  EXPECT_EQ(back.DeviceSN, "sn");
  EXPECT_EQ(back.Comment, " c ");
  EXPECT_EQ(back.GUID, "g");
  EXPECT_EQ(back.Created, d.Created);
  // Not part of the form.
  EXPECT_EQ(back.aperture, QELCM::apertures::kMinusOne);
  EXPECT_EQ(back.calibrationStatus, TOLVA::CalibrationStatuses::kZero);
  EXPECT_FALSE(back.DRMProtected);
}

TEST(cmDensity, JsonReadingConvertsAndKeepsTheChannelAsStored) {
  // The type matches regardless of case. Absent numbers become 0, and the missing channel stays
  // empty instead of being chosen.
  const cmDensity bare = Read(R"({"type":"Density"})");
  EXPECT_EQ(bare.GetCoordinates(), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(bare.Channel, "");

  const cmDensity converted =
      Read(R"({"type":"density","c":"0.5","m":true,"y":null,"V":9,"channel":"m"})");
  // The text "0.5" and true convert to 0.5 and 1, and null gives 0. The key "V" misses "v", so it
  // leaves 0. The channel stays lower case.
  EXPECT_EQ(converted.GetCoordinates(), (std::vector<double>{0.5, 1, 0, 0}));
  EXPECT_EQ(converted.Channel, "m");

  // Another type, or no type at all, leaves the record without coordinates.
  for (const char* text : {R"({"type":"lab","c":1})", R"({"c":1})"}) {
    EXPECT_EQ(Read(text).ChannelCount(), 0) << text;
  }
}

TEST(cmDensity, JsonReadingPassesFailuresOnKeepingEarlierFields) {
  const Json array = Json::Parse(R"([{"type":"density"}])");
  cmDensity from_array;
  // A non-object at the top fails before any coordinates are stored.
  EXPECT_THROW(from_array.Constructor(&array), TypeMismatchError);
  EXPECT_EQ(from_array.ChannelCount(), 0);

  const Json bad_name = Json::Parse(R"({"type":"density","c":0.5,"name":{}})");
  cmDensity d;
  EXPECT_THROW(d.Constructor(&bad_name), TypeMismatchError);
  // c was stored before the bad name failed.
  EXPECT_EQ(d.C(), 0.5);
}

TEST(cmDensity, FromJsonAbsorbsEveryFailure) {
  const Json json = Json::Parse(
      R"({"density_e":{"type":"density","c":0.7,"channel":"C"},"text":"x",)"
      R"("spectral":{"type":"spectral"},"bad":{"type":"density","c":[1]},"null":null})");
  // An absent key, a text, another type, a bad member and null all give nullptr rather than a
  // failure.
  for (const char* key : {"absent", "text", "spectral", "bad", "null"}) {
    EXPECT_EQ(cmDensity::fromJSON(&json, key), nullptr) << key;
  }
  EXPECT_EQ(cmDensity::fromJSON(nullptr, "density_e"), nullptr);
  const auto d = cmDensity::fromJSON(&json, "density_e");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->C(), 0.7);
  EXPECT_EQ(d->Channel, "C");
}

TEST(cmDensity, CopyIsANewColourWithTheSameDensities) {
  cmDensity d(0.5, 0.75, 1.0, 0.6, "M");
  d.name = "n";
  d.DeviceName = "dev";
  d.DeviceSN = "sn";
  d.Created = DateTime{2024, 1, 2, 3, 4, 5};
  d.Comment = "c";
  d.GUID = "g";
  d.aperture = QELCM::apertures::kZero;
  d.DRMProtected = true;
  const auto copy = d.Copy();
  ASSERT_NE(copy.get(), &d);
  EXPECT_EQ(copy->GetCoordinates(), d.GetCoordinates());
  EXPECT_EQ(copy->Channel, "M");
  EXPECT_EQ(copy->name, "n");
  EXPECT_EQ(copy->DeviceName, "dev");
  EXPECT_EQ(copy->DeviceSN, "sn");
  EXPECT_EQ(copy->Created, d.Created);
  EXPECT_EQ(copy->Comment, "c");
  // GUID and the fields outside the copied set keep their initial values.
  EXPECT_EQ(copy->GUID, "");
  EXPECT_EQ(copy->aperture, QELCM::apertures::kMinusOne);
  EXPECT_FALSE(copy->DRMProtected);

  // A channel read from JSON that is no letter is chosen anew by the copy.
  const cmDensity unfiled = Read(R"({"type":"density","c":0.5,"m":0.75,"y":1.0,"v":0.6})");
  EXPECT_EQ(unfiled.Copy()->Channel, "Y");
}

TEST(cmDensity, ColourWithoutDensitiesFailsOnValueAccess) {
  cmDensity empty;
  const std::function<void()> ops[] = {
      [&] { empty.C(); },        [&] { empty.V(1); },       [&] { empty.Density("c"); },
      [&] { empty.HueError(); }, [&] { empty.Grayness(); }, [&] { empty.toJSON(); },
      [&] { empty.Copy(); },
  };
  // Each operation reaches a coordinate, Copy included, through the copy overload.
  for (size_t i = 0; i < std::size(ops); ++i) EXPECT_THROW(ops[i](), OutOfBoundsError) << i;
  // An unknown channel answers 0 before any coordinate is read.
  EXPECT_EQ(empty.Density("K"), 0);
  cmDensity target;
  EXPECT_THROW(target.Constructor(static_cast<const cmDensity*>(nullptr)), NilObjectError);
}

}  // namespace
}  // namespace tolvane
