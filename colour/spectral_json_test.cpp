/*
 * Tests the spectral JSON form of cmSpectral in both directions: writing through toJson and
 * toJsonText, and reading through the constructor that takes a Json pointer and through fromJSON.
 * The helpers at the top build inputs and inspect outputs: Read parses text and constructs from
 * it, Refl makes spectrum text, SetEveryField moves every plain member off its default. The tests
 * cover member order and the written defaults, and byte-for-byte agreement between the direct text
 * and the tree text, including failures. They also cover round trips, reading defaults and
 * widening, and which temperature keys win. The remaining cases are stored densities, quiet early
 * stops and type mismatches that throw part way through.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "colour/cm_spectral.h"
#include "colour/color_math.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/text/number_text.h"

namespace tolvane {
namespace {

// All round trips here write with kG20, so texts compared against each other are always written
// the same way.
std::string Text(const Json& json) { return json.ToText(JsonNumberStyle::kG20); }

// The names come back in the object's own order, so the order tests can compare whole lists.
std::vector<std::string> Keys(const Json& json) {
  std::vector<std::string> keys;
  for (const auto& member : json.Members()) keys.push_back(member.first);
  return keys;
}

// Goes through the Json-pointer constructor, the same path library files and clients use.
cmSpectral Read(std::string_view json_text) {
  const Json json = Json::Parse(json_text);
  return cmSpectral(&json);
}

// Every field of the JSON form but the spectrum and the densities, none at its default.
void SetEveryField(cmSpectral& s) {
  s.name = "Grün";
  s.GUID = "00112233445566778899AABBCCDDEEFF";
  // An empty illuminant is not the reading default of D50; because the key is written, it must
  // come back empty rather than be replaced.
  s.DefaultIll = "";
  s.DefaultObs = "10";
  s.DeviceName = "dev";
  s.DeviceSN = "sn";
  s.aperture = QELCM::apertures::kOne;
  s.calibrationStatus = TOLVA::CalibrationStatuses::kMinusOne;
  s.DRMProtected = true;
  s.Comment = "note";
  s.Created = DateTime{2024, 9, 20, 13, 5, 7};
  s.MeasurementTemperature = 23.5;
  s.ReferenceTemperature = 0.1;
  s.interfacetype = "usb";
}

// Gives n copies of value joined by single spaces; for example Refl(3) is "0.5 0.5 0.5" and
// Refl(0) is the empty string.
std::string Refl(size_t n, const char* value = "0.5") {
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) text += ' ';
    text += value;
  }
  return text;
}

TEST(SpectralJson, WritesEveryMemberInOrder) {
  // Thirty-six readings in mode M0 let the constructor derive both densities, so both density keys
  // appear; a fresh colour has no comment or creation time, so those keys are absent.
  cmSpectral s(std::vector<double>(36, 0.5), "M0");
  const Json json = s.toJson();
  EXPECT_EQ(Keys(json),
            (std::vector<std::string>{"type", "name", "guid", "ill", "obs", "refl", "filter",
                                      "device", "devicesn", "aperture", "temp", "reftemp",
                                      "interfacetype", "calibration", "drm", "density_e",
                                      "density_t", "temperature", "reftemperature"}));
  const std::string text = Text(json);
  // A colour built from a number list writes empty strings for ill and obs, not the D50 and 2 that
  // reading supplies.
  EXPECT_EQ(text.substr(0, text.find("\"refl\"")),
            R"({"type":"spectral","name":"","guid":"","ill":"","obs":"",)");
  EXPECT_EQ(json.Get("refl").AsText(), Refl(36));
  // Unset temperatures are written as -2048.0, and the density object follows drm directly.
  EXPECT_NE(text.find(R"("filter":"M0","device":"","devicesn":"","aperture":-1,"temp":-2048.0,)"
                      R"("reftemp":-2048.0,"interfacetype":"","calibration":0,"drm":false,)"
                      R"("density_e":{"type":"density")"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.substr(text.find("\"temperature\"")),
            R"("temperature":-2048.0,"reftemperature":-2048.0})");

  // A comment with surrounding spaces is not blank, so it is written unchanged, and removing the T
  // density drops its key.
  s.Comment = " c ";
  s.Created = DateTime{2024, 9, 20, 13, 5, 0};
  s.SetDensityT(nullptr);
  const Json more = s.toJson();
  const std::vector<std::string> keys = Keys(more);
  // The first fifteen keys are the fixed members from type to drm; comment and created slot in
  // after them, before the densities.
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 15, keys.end()),
            (std::vector<std::string>{"comment", "created", "density_e", "temperature",
                                      "reftemperature"}));
  EXPECT_EQ(more.Get("comment").AsText(), " c ");
  EXPECT_EQ(more.Get("created").AsText(), "2024-09-20 13:05:00");
}

// The stored form is written straight to text; it must be the tree form's text, byte for byte,
// in both number styles, and fail as that does.
TEST(SpectralJson, TextFormIsTheTreeFormWritten) {
  std::vector<double> varied;
  // Each value is a different multiple of 0.0123456789, so both number styles must write many
  // distinct digit strings.
  for (int i = 0; i < 36; ++i) varied.push_back(0.0123456789 * (i + 1) - (i == 3 ? 1e-300 : 0));
  const struct {
    const char* what;
    std::function<void(cmSpectral&)> change;
    // Left false for every case that both writers must write without throwing.
    bool fails = false;
  } cases[] = {
      {"fresh, densities from the spectrum", [](cmSpectral&) {}},
      {"every member set",
       [&](cmSpectral& s) {
         s.Constructor(varied, "M1");
         SetEveryField(s);
       }},
      {"names needing escapes",
       [](cmSpectral& s) {
         s.name = "q\"b\\s/\n\t\r\b\f\x01\x1f\x7f";
         s.DeviceName = "東京 \xF0\x9F\x8E\xA8";
         s.Comment = "bad \xFF\xFE utf-8 \xC3";
         // The explicit length keeps the embedded NUL bytes, which a const char* constructor would
         // cut at the first one.
         s.interfacetype = std::string("nul\0inside", 11);
       }},
      {"blank comment, no creation time", [](cmSpectral& s) { s.Comment = " \t\u3000"; }},
      {"no densities",
       [](cmSpectral& s) {
         s.SetDensityE(nullptr);
         s.SetDensityT(nullptr);
       }},
      {"status T only", [](cmSpectral& s) { s.SetDensityE(nullptr); }},
      {"densities with their own fields",
       [](cmSpectral& s) {
         s.DensityE()->name = "e \"name\"";
         s.DensityE()->Comment = "c";
         s.DensityE()->Created = DateTime{2023, 1, 2, 3, 4, 5};
         s.DensityT()->Channel = "x";
         s.DensityT()->GUID = "g";
       }},
      {"dark spectrum: densities of no value",
       [](cmSpectral& s) { s.Constructor(std::vector<double>(36, 0.0), "M2"); }},
      {"31 values widened",
       [](cmSpectral& s) { s.Constructor(std::vector<double>(31, 0.25), "M0"); }},
      {"one temperature missing", [](cmSpectral& s) { s.ReferenceTemperature = -0.0; }},
      {"NaN temperature", [](cmSpectral& s) { s.MeasurementTemperature = std::nan(""); }, true},
      {"infinite temperature",
       [](cmSpectral& s) { s.ReferenceTemperature = -std::numeric_limits<double>::infinity(); },
       true},
  };
  for (const auto& c : cases) {
    // Both styles are checked, since each writer formats numbers per style.
    for (JsonNumberStyle style : {JsonNumberStyle::kG20, JsonNumberStyle::kFixed15}) {
      // A fresh colour for every case and style, so no change carries over into the next run.
      cmSpectral s(std::vector<double>(36, 0.5), "M0");
      c.change(s);
      std::string tree_text, tree_failure, direct_text, direct_failure;
      // Failures are kept as message text, so the checks below require both writers to throw with
      // the same message; an empty text means no failure.
      try {
        tree_text = s.toJson().ToText(style);
      } catch (const Error& e) {
        tree_failure = e.what();
      }
      try {
        direct_text = s.toJsonText(style);
      } catch (const Error& e) {
        direct_failure = e.what();
      }
      EXPECT_EQ(direct_text, tree_text) << c.what;
      EXPECT_EQ(direct_failure, tree_failure) << c.what;
      EXPECT_EQ(!tree_failure.empty(), c.fails) << c.what << tree_failure;
    }
  }
  // A default-constructed colour has no spectrum and no densities, a path no case above takes.
  EXPECT_EQ(cmSpectral().toJsonText(JsonNumberStyle::kG20),
            cmSpectral().toJson().ToText(JsonNumberStyle::kG20));
}

TEST(SpectralJson, ColourWithoutSpectrumWritesEmptyRefl) {
  const Json json = cmSpectral().toJson();
  EXPECT_EQ(json.Get("refl").AsText(), "");
  EXPECT_FALSE(json.HasKey("density_e"));
  EXPECT_FALSE(json.HasKey("density_t"));
}

TEST(SpectralJson, RoundTripKeepsEveryField) {
  std::vector<double> r;
  // These values need more than seven significant digits, so the spectrum cannot come back
  // exactly.
  for (int i = 0; i < 36; ++i) r.push_back(0.0123456789 * (i + 1));
  cmSpectral s(r, "M1");
  SetEveryField(s);
  // The density name can only survive because densities are read back from their stored form, not
  // derived again.
  s.DensityE()->name = "density name";

  const cmSpectral back = Read(Text(s.toJson()));
  // The spectrum travels as seven-digit number text.
  ASSERT_EQ(back.ChannelCount(), 36);
  for (int i = 0; i < 36; ++i) {
    // Each value read back is the parse of its seven-digit text; for example 0.0123456789 comes
    // back as 0.01234568.
    EXPECT_DOUBLE_EQ(back.CoordinateAtIndex(i), std::stod(text::FormatNumber(r[i]))) << i;
    EXPECT_NEAR(back.CoordinateAtIndex(i), r[i], 5e-8) << i;
  }
  EXPECT_EQ(back.ColorSpace(), "Spectral");
  EXPECT_EQ(back.name, s.name);
  EXPECT_EQ(back.GUID, s.GUID);
  EXPECT_EQ(back.DefaultIll, "");
  EXPECT_EQ(back.DefaultObs, "10");
  EXPECT_EQ(back.MeasurementMode, "M1");
  EXPECT_EQ(back.DeviceName, "dev");
  EXPECT_EQ(back.DeviceSN, "sn");
  EXPECT_EQ(back.aperture, QELCM::apertures::kOne);
  EXPECT_EQ(back.calibrationStatus, TOLVA::CalibrationStatuses::kMinusOne);
  EXPECT_TRUE(back.DRMProtected);
  EXPECT_EQ(back.Comment, "note");
  EXPECT_EQ(back.Created, s.Created);
  EXPECT_EQ(back.MeasurementTemperature, 23.5);
  EXPECT_EQ(back.ReferenceTemperature, 0.1);
  EXPECT_EQ(back.interfacetype, "usb");
  // The densities come back through their own form, exactly as written.
  ASSERT_NE(back.DensityE(), nullptr);
  ASSERT_NE(back.DensityT(), nullptr);
  EXPECT_EQ(back.DensityE()->GetCoordinates(), s.DensityE()->GetCoordinates());
  EXPECT_EQ(back.DensityE()->name, "density name");
  EXPECT_EQ(back.DensityT()->GetCoordinates(), s.DensityT()->GetCoordinates());
  EXPECT_EQ(back.DensityT()->Channel, s.DensityT()->Channel);
  // Written twice, the form reads the same again.
  EXPECT_EQ(Text(back.toJson()), Text(Read(Text(back.toJson())).toJson()));
}

TEST(SpectralJson, ReadingDefaultsAndWidening) {
  // The type is matched ignoring letter case, and 31 readings are widened to 36 equal ones.
  const cmSpectral s = Read(R"({"type":"SPECTRAL","refl":")" + Refl(31) + R"("})");
  EXPECT_EQ(s.GetCoordinates(), std::vector<double>(36, 0.5));
  EXPECT_EQ(s.DefaultIll, "D50");
  EXPECT_EQ(s.DefaultObs, "2");
  EXPECT_EQ(s.MeasurementMode, "M0");
  // A missing aperture is read as the integer -1.
  EXPECT_EQ(s.aperture, QELCM::apertures::kMinusOne);
  EXPECT_EQ(s.MeasurementTemperature, kNoTemperature);
  // Without stored densities the colour has none, although its spectrum would give them.
  EXPECT_EQ(s.DensityE(), nullptr);
  EXPECT_EQ(s.DensityT(), nullptr);

  // A blank ill key is kept as written, yet converting with empty names still lands on D50.
  cmSpectral blank_ill = Read(R"({"type":"spectral","ill":"","refl":")" + Refl(36) + R"("})");
  EXPECT_EQ(blank_ill.DefaultIll, "");
  EXPECT_EQ(blank_ill.ToLab("", "")->Illuminant(), "D50");
}

TEST(SpectralJson, LongTemperatureKeysDecide) {
  const std::string refl = R"("refl":")" + Refl(36) + "\"";
  struct Case {
    std::string members;
    double measurement, reference;
  } cases[] = {
      {R"("temp":25,"reftemp":20)", kNoTemperature, kNoTemperature},
      {R"("temperature":25,"reftemperature":20)", 25, 20},
      {R"("temp":1,"temperature":25,"reftemperature":null)", 25, 0},
  };
  for (const Case& c : cases) {
    const cmSpectral s = Read(R"({"type":"spectral",)" + refl + "," + c.members + "}");
    EXPECT_EQ(s.MeasurementTemperature, c.measurement) << c.members;
    EXPECT_EQ(s.ReferenceTemperature, c.reference) << c.members;
  }
}

TEST(SpectralJson, StoredDensitiesReplaceComputedOnes) {
  const std::string refl = R"("refl":")" + Refl(36) + "\"";
  // The density_e member has c of 1 and the rest at zero; density_t is of type lab, so it is not a
  // density and is read as none.
  const cmSpectral stored = Read(R"({"type":"spectral",)" + refl +
                                 R"(,"density_e":{"type":"density","c":1,"channel":"x"},)"
                                 R"("density_t":{"type":"lab"}})");
  ASSERT_NE(stored.DensityE(), nullptr);
  EXPECT_EQ(stored.DensityE()->GetCoordinates(), (std::vector<double>{1, 0, 0, 0}));
  EXPECT_EQ(stored.DensityE()->Channel, "x");
  EXPECT_EQ(stored.DensityT(), nullptr);
}

TEST(SpectralJson, ReadingStopsEarlyWithoutFailing) {
  // Name and GUID are read before the spectrum; nothing after it is.
  for (const std::string& refl :
       {std::string(), std::string(R"(,"refl":" \t ")"), R"(,"refl":")" + Refl(35) + "\"",
        R"(,"refl":")" + Refl(37) + "\""}) {
    // Covers four cases: no refl, whitespace only, 35 and 37 values. The filter and drm given here
    // must not take effect, because reading stops before they are applied.
    const cmSpectral s = Read(R"({"type":"spectral","name":"n","guid":"g","filter":"M2",)"
                              R"("drm":true)" +
                              refl + "}");
    EXPECT_EQ(s.name, "n") << refl;
    EXPECT_EQ(s.GUID, "g") << refl;
    EXPECT_EQ(s.ChannelCount(), 0) << refl;
    EXPECT_EQ(s.ColorSpace(), "") << refl;
    EXPECT_EQ(s.MeasurementMode, "M0") << refl;
    EXPECT_FALSE(s.DRMProtected) << refl;
    EXPECT_EQ(s.DensityE(), nullptr) << refl;
  }
  // With a different type or no type at all, nothing is read, not even the name.
  for (const char* text : {R"({"type":"lab","name":"n"})", R"({"name":"n"})"}) {
    EXPECT_EQ(Read(text).name, "") << text;
  }
  EXPECT_EQ(cmSpectral(static_cast<const Json*>(nullptr)).ChannelCount(), 0);
}

TEST(SpectralJson, MemberOfTheWrongKindFailsKeepingEarlierFields) {
  // A refl that is an array throws from the text read, after name and GUID were already stored.
  const Json array_refl = Json::Parse(R"({"type":"spectral","name":"n","guid":"g","refl":[1]})");
  cmSpectral s;
  EXPECT_THROW(s.Constructor(&array_refl), TypeMismatchError);
  EXPECT_EQ(s.name, "n");
  EXPECT_EQ(s.GUID, "g");
  EXPECT_EQ(s.ChannelCount(), 0);

  // The calibration object throws after device was read, so comment, which comes later, stays
  // empty.
  const Json late = Json::Parse(R"({"type":"spectral","refl":")" + Refl(36) +
                                R"(","device":"d","calibration":{},"comment":"c"})");
  cmSpectral t;
  EXPECT_THROW(t.Constructor(&late), TypeMismatchError);
  EXPECT_EQ(t.ChannelCount(), 36);
  EXPECT_EQ(t.DeviceName, "d");
  EXPECT_EQ(t.Comment, "");
  // Stopped before the stored densities: it has those its spectrum gives.
  ASSERT_NE(t.DensityE(), nullptr);
  EXPECT_EQ(t.DensityE()->GetCoordinates(),
            cmSpectral(std::vector<double>(36, 0.5), "M0").DensityE()->GetCoordinates());

  // A top-level array is not an object, and checking its type throws.
  const Json array = Json::Parse(R"([{"type":"spectral"}])");
  cmSpectral u;
  EXPECT_THROW(u.Constructor(&array), TypeMismatchError);
}

TEST(SpectralJson, FromJsonGivesAColourForAnySpectralObject) {
  // Covers an absent key, a number, an array, another type, and a spectral object whose refl has
  // the wrong kind; each gives nullptr instead of an exception. A spectral object with an empty
  // refl still gives a colour, one with no channels.
  const Json json = Json::Parse(R"({"s":{"type":"spectral","name":"n","refl":""},"number":5,)"
                                R"("array":[1],"lab":{"type":"lab"},)"
                                R"("bad":{"type":"spectral","refl":{}}})");
  for (const char* key : {"absent", "number", "array", "lab", "bad"}) {
    EXPECT_EQ(cmSpectral::fromJSON(&json, key), nullptr) << key;
  }
  EXPECT_EQ(cmSpectral::fromJSON(nullptr, "s"), nullptr);
  const auto s = cmSpectral::fromJSON(&json, "s");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->name, "n");
  EXPECT_EQ(s->ChannelCount(), 0);
}

}  // namespace
}  // namespace tolvane
