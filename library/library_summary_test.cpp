#include <gtest/gtest.h>

#include "colour/color_math.h"
#include "library/library_test_fixture.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"

namespace tolvane {
namespace {

using LibrarySummaryTest = LibraryTest;

std::string Text(const Json& json) { return json.ToText(JsonNumberStyle::kFixed15); }

TEST_F(LibrarySummaryTest, WritesLabColoursWithTheirOwnValues) {
  auto library = NewLibrary("Lib");
  EXPECT_EQ(Text(library->LightWeightList("", "D65", "10")), R"({"library":"Lib","colors":[]})");
  ASSERT_TRUE(library->addColor(Lab(" Red ", 52, 52.1, -3.25), false));
  EXPECT_EQ(Text(library->LightWeightList("  ", "D65", "10")),
            R"({"library":"Lib","colors":[{"name":" Red ","l":52.0,"a":52.100000000000001,)"
            R"("b":-3.25,"i":"D50","o":"2","m":"M0"}]})");
}

TEST_F(LibrarySummaryTest, FiltersByTrimmedNameOrComment) {
  auto library = NewLibrary("Lib");
  for (const char* name : {"Dark RED", "reddish", "Blue", "Green"})
    ASSERT_TRUE(library->addColor(Lab(name), false));
  library->Colors[2]->Comment = "a RED one";
  const Json summary = library->LightWeightList("  Red  ", "", "");
  EXPECT_EQ(summary.TextOr("filter", ""), "red");
  std::string names;
  for (const Json& color : summary.Get("colors").Elements())
    names += color.TextOr("name", "") + ";";
  EXPECT_EQ(names, "Dark RED;reddish;Blue;");
  EXPECT_FALSE(library->LightWeightList("   ", "", "").HasKey("filter"));
}

TEST_F(LibrarySummaryTest, ConvertsSpectralColoursUnderTheRequest) {
  auto library = NewLibrary("Lib");
  auto grey = Spectral("Grey", 0.5);
  ASSERT_TRUE(library->addColor(grey, false));
  const struct {
    const char* ill;
    const char* obs;
    const char* i;
    const char* o;
  } cases[] = {{"d65", "10", "d65", "10"}, {"", "", "D50", "2"}, {"A", "2", "A", "2"}};
  for (const auto& c : cases) {
    const Json entry = library->LightWeightList("", c.ill, c.obs).Get("colors").At(0);
    const std::shared_ptr<CMLab> lab = grey->ToLab(c.ill, c.obs);
    EXPECT_EQ(entry.DoubleOr("l", -1), lab->L()) << c.ill;
    EXPECT_EQ(entry.DoubleOr("a", -1), lab->a()) << c.ill;
    EXPECT_EQ(entry.TextOr("i", ""), c.i);
    EXPECT_EQ(entry.TextOr("o", ""), c.o);
    EXPECT_EQ(entry.TextOr("m", ""), "M1");
  }
  // A cached conversion keeps the spelling of its first request.
  EXPECT_EQ(library->LightWeightList("", "D65", "10").Get("colors").At(0).TextOr("i", ""), "d65");
}

TEST_F(LibrarySummaryTest, MissingValuesAreWrittenInFull) {
  auto library = NewLibrary("Lib");
  ASSERT_TRUE(library->addColor(Lab("None", kNoValue, kNoValue, kNoValue), false));
  const std::string text = Text(library->LightWeightList("", "", ""));
  const std::string l =
      text.substr(text.find("\"l\":") + 4, text.find(",\"a\"") - text.find("\"l\":") - 4);
  EXPECT_EQ(l.size(), 311u) << "309 digits and \".0\"";
  EXPECT_EQ(l.substr(0, 4), "1699");
  EXPECT_EQ(l.substr(309), ".0");
}

TEST_F(LibrarySummaryTest, AFailingConversionFailsTheWholeSummary) {
  auto library = NewLibrary("Lib");
  ASSERT_TRUE(library->addColor(Lab("Fine"), false));
  ASSERT_TRUE(library->addColor(Spectral("Grey"), false));
  EXPECT_THROW(library->LightWeightList("", "B", "2"), OutOfBoundsError);
}

}  // namespace
}  // namespace tolvane
