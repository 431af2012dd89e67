#include <gtest/gtest.h>

#include <string>

#include "colour/cm_lab.h"
#include "colour/color_math.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"

namespace tolvane {
namespace {

std::string Text(const Json& json) { return json.ToText(JsonNumberStyle::kG20); }

CMLab Read(std::string_view json_text) {
  const Json json = Json::Parse(json_text);
  return CMLab(&json);
}

// Every field of the JSON form set, none at its default.
CMLab LabWithEveryField() {
  CMLab lab(0.1, -128, 1.7e308, "d65", "10");
  lab.name = "Röd \"1\"";
  lab.GUID = "00112233445566778899AABBCCDDEEFF";
  lab.MeasurementMode = "M1";
  lab.DeviceName = "i1";
  lab.DeviceSN = "SN-7";
  lab.aperture = QELCM::apertures::kOne;
  lab.calibrationStatus = TOLVA::CalibrationStatuses::kMinusOne;
  lab.DRMProtected = true;
  lab.Comment = " note ";
  lab.Created = DateTime{2024, 2, 29, 23, 59, 58};
  return lab;
}

TEST(LabJson, WritesEveryMemberInOrder) {
  CMLab lab(50, -3.5, 12, "D50", "2");
  EXPECT_EQ(Text(lab.toJson()),
            R"({"type":"lab","name":"","guid":"","l":50.0,"a":-3.5,"b":12.0,"ill":"D50",)"
            R"("obs":"2","filter":"M0","device":"","devicesn":"","aperture":-1,)"
            R"("calibration":0,"drm":false})");

  lab.Comment = " x ";
  lab.Created = DateTime{2024, 9, 20, 13, 5, 0};
  EXPECT_EQ(Text(lab.toJson()).substr(Text(lab.toJson()).find("\"drm\"")),
            R"("drm":false,"comment":" x ","created":"2024-09-20 13:05:00"})");
  lab.Comment = " \t\u3000";  // blank in the trim set's sense
  EXPECT_FALSE(lab.toJson().HasKey("comment"));
}

// The stored form is written straight to text; it must be the tree form's text, byte for byte.
TEST(LabJson, TextFormIsTheTreeFormWritten) {
  CMLab plain(50, -3.5, 12, "D50", "2");
  CMLab full = LabWithEveryField();
  full.name = "Röd \"1\"\\\n\x01 \xFF";
  full.DeviceName = "東京";
  CMLab blank_comment = full;
  blank_comment.Comment = "\t ";
  blank_comment.Created.reset();
  for (const CMLab* lab : {&plain, &full, &blank_comment}) {
    for (JsonNumberStyle style : {JsonNumberStyle::kG20, JsonNumberStyle::kFixed15}) {
      EXPECT_EQ(lab->toJsonText(style), lab->toJson().ToText(style)) << lab->name;
    }
  }
  // No coordinates: both fail alike.
  EXPECT_THROW(CMLab().toJson(), OutOfBoundsError);
  EXPECT_THROW(CMLab().toJsonText(JsonNumberStyle::kG20), OutOfBoundsError);
}

TEST(LabJson, RoundTripThroughTextKeepsEveryField) {
  const CMLab lab = LabWithEveryField();

  const CMLab back = Read(Text(lab.toJson()));
  EXPECT_EQ(back.GetCoordinates(), lab.GetCoordinates());  // exact: "%.20g" keeps every bit
  EXPECT_EQ(back.ColorSpace(), "Lab");
  EXPECT_EQ(back.name, lab.name);
  EXPECT_EQ(back.GUID, lab.GUID);
  EXPECT_EQ(back.Illuminant(), "d65");
  EXPECT_EQ(back.Observer(), "10");
  EXPECT_EQ(back.MeasurementMode, "M1");
  EXPECT_EQ(back.DeviceName, "i1");
  EXPECT_EQ(back.DeviceSN, "SN-7");
  EXPECT_EQ(back.aperture, QELCM::apertures::kOne);
  EXPECT_EQ(back.calibrationStatus, TOLVA::CalibrationStatuses::kMinusOne);
  EXPECT_TRUE(back.DRMProtected);
  EXPECT_EQ(back.Comment, " note ");
  EXPECT_EQ(back.Created, lab.Created);
}

TEST(LabJson, ReadingAppliesDefaultsAndConversions) {
  const CMLab bare = Read(R"({"type":"LAB"})");
  EXPECT_EQ(bare.GetCoordinates(), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(bare.Illuminant(), "D50");
  EXPECT_EQ(bare.Observer(), "2");
  EXPECT_EQ(bare.MeasurementMode, "M0");
  EXPECT_EQ(bare.aperture, QELCM::apertures::kMinusOne);
  EXPECT_EQ(bare.calibrationStatus, TOLVA::CalibrationStatuses::kZero);
  EXPECT_FALSE(bare.Created);

  // Conversions of the JSON value rules: text read as a number, Booleans from text and numbers,
  // fractions cut toward zero, outside codes mapped back, null present without a value, keys
  // matched with their letter case.
  const CMLab converted =
      Read(R"({"type":"lab","l":"50.5","L":99,"a":true,"b":null,"drm":"TRUE","aperture":1.9,)"
           R"("calibration":5,"ill":null,"obs":"","created":"2024-09-20T10:11:12"})");
  EXPECT_EQ(converted.GetCoordinates(), (std::vector<double>{50.5, 1, 0}));
  EXPECT_TRUE(converted.DRMProtected);
  EXPECT_EQ(converted.aperture, QELCM::apertures::kOne);
  EXPECT_EQ(converted.calibrationStatus, TOLVA::CalibrationStatuses::kZero);
  EXPECT_EQ(converted.Illuminant(), "");
  EXPECT_EQ(converted.Observer(), "");
  EXPECT_EQ(converted.Created, (DateTime{2024, 9, 20, 0, 0, 0}));

  EXPECT_EQ(Read(R"({"type":"lab","aperture":5,"drm":1})").aperture, QELCM::apertures::kMinusOne);
  EXPECT_TRUE(Read(R"({"type":"lab","drm":1})").DRMProtected);
}

TEST(LabJson, CodesOfAnySizeMapToTheFallbacks) {
  // Only -1, 0 and 1 are codes; everything else, however large or written, maps to the
  // fallback (aperture -1, calibration 0) without overflow.
  struct Case {
    const char* code;
    QELCM::apertures aperture;
    TOLVA::CalibrationStatuses calibration;
  } cases[] = {
      {"-1", QELCM::apertures::kMinusOne, TOLVA::CalibrationStatuses::kMinusOne},
      {"0", QELCM::apertures::kZero, TOLVA::CalibrationStatuses::kZero},
      {"1", QELCM::apertures::kOne, TOLVA::CalibrationStatuses::kOne},
      {"-1.9", QELCM::apertures::kMinusOne, TOLVA::CalibrationStatuses::kMinusOne},
      {"2", QELCM::apertures::kMinusOne, TOLVA::CalibrationStatuses::kZero},
      {"4294967297", QELCM::apertures::kMinusOne, TOLVA::CalibrationStatuses::kZero},
      {"9223372036854775807", QELCM::apertures::kMinusOne, TOLVA::CalibrationStatuses::kZero},
      {"9223372036854775808", QELCM::apertures::kMinusOne, TOLVA::CalibrationStatuses::kZero},
      {"-9223372036854775809", QELCM::apertures::kMinusOne, TOLVA::CalibrationStatuses::kZero},
      {"1e300", QELCM::apertures::kMinusOne, TOLVA::CalibrationStatuses::kZero},
      {"-1e300", QELCM::apertures::kMinusOne, TOLVA::CalibrationStatuses::kZero},
      {"\"1\"", QELCM::apertures::kOne, TOLVA::CalibrationStatuses::kOne},
      {"\"99999999999999999999999\"", QELCM::apertures::kMinusOne,
       TOLVA::CalibrationStatuses::kZero},
  };
  for (const Case& c : cases) {
    const CMLab lab = Read(std::string(R"({"type":"lab","aperture":)") + c.code +
                           R"(,"calibration":)" + c.code + "}");
    EXPECT_EQ(lab.aperture, c.aperture) << c.code;
    EXPECT_EQ(lab.calibrationStatus, c.calibration) << c.code;
    EXPECT_EQ(lab.ChannelCount(), 3) << c.code;  // the reading went on to the end
  }
}

TEST(LabJson, ReadingStopsAtOtherTypesAndAtMembersOfTheWrongKind) {
  for (const char* text : {R"({"type":"spectral","name":"x"})", R"({"name":"x"})",
                           R"([{"type":"lab"}])", R"("lab")"}) {
    const CMLab lab = Read(text);
    EXPECT_EQ(lab.ChannelCount(), 0) << text;
    EXPECT_EQ(lab.name, "") << text;
  }
  const CMLab missing(static_cast<const Json*>(nullptr));
  EXPECT_EQ(missing.ChannelCount(), 0);

  // A failure before the values are set leaves no coordinates but keeps the name.
  const CMLab bad_a = Read(R"({"type":"lab","name":"n","a":[1]})");
  EXPECT_EQ(bad_a.name, "n");
  EXPECT_EQ(bad_a.ChannelCount(), 0);

  // A failure after them keeps values, illuminant, observer and GUID; later members keep their
  // initial values.
  const CMLab bad_aperture =
      Read(R"({"type":"lab","l":50,"ill":"D65","obs":"10","guid":"g","aperture":{},)"
           R"("filter":"M2","device":"d","drm":true})");
  EXPECT_EQ(bad_aperture.GetCoordinates(), (std::vector<double>{50, 0, 0}));
  EXPECT_EQ(bad_aperture.Illuminant(), "D65");
  EXPECT_EQ(bad_aperture.Observer(), "10");
  EXPECT_EQ(bad_aperture.GUID, "g");
  EXPECT_EQ(bad_aperture.aperture, QELCM::apertures::kMinusOne);
  EXPECT_EQ(bad_aperture.MeasurementMode, "M0");
  EXPECT_EQ(bad_aperture.DeviceName, "");
  EXPECT_FALSE(bad_aperture.DRMProtected);
}

TEST(LabJson, FromJsonGivesAColourOnlyForALabObjectUnderTheKey) {
  const Json json =
      Json::Parse(R"({"lab":{"type":"Lab","l":12},"number":5,"density":{"type":"density"},)"
                  R"("array":[{"type":"lab"}],"broken":{"type":"lab","l":{}}})");
  for (const char* key : {"absent", "number", "density", "array", "LAB"}) {
    EXPECT_EQ(CMLab::fromJSON(&json, key), nullptr) << key;
  }
  EXPECT_EQ(CMLab::fromJSON(nullptr, "lab"), nullptr);
  const Json array = Json::Parse(R"([{"type":"lab"}])");
  EXPECT_EQ(CMLab::fromJSON(&array, "lab"), nullptr);

  const auto lab = CMLab::fromJSON(&json, "lab");
  ASSERT_NE(lab, nullptr);
  EXPECT_EQ(lab->L(), 12);
  // The JSON constructor absorbs its own failures, so a broken member still gives a colour.
  const auto broken = CMLab::fromJSON(&json, "broken");
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->ChannelCount(), 0);
}

}  // namespace
}  // namespace tolvane
