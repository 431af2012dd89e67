/*
 * Checks the JSON text that LibrarySummary and SpotColorLibrary::LightWeightList write: own values
 * for Lab colours, conversion of spectral ones under the request, filtering, values with no finite
 * number, failing and abandoned summaries, and pieces handed to a sink. Each test builds its
 * library through the fixture's NewLibrary with the whole baton held. The threaded test lets the
 * baton go so that readers can hold it shared and run Take and WriteStep themselves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "colour/color_math.h"
#include "library/library_summary.h"
#include "library/library_test_fixture.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

using LibrarySummaryTest = LibraryTest;

// The summary as a JSON tree.
Json Summary(const std::string& text) { return Json::Parse(text); }

TEST_F(LibrarySummaryTest, WritesLabColoursWithTheirOwnValues) {
  auto library = NewLibrary("Lib");
  // An empty library still writes the head and the closing "]}", with no filter key.
  EXPECT_EQ(library->LightWeightList("", "D65", "10"), R"({"library":"Lib","colors":[]})");
  ASSERT_TRUE(library->addColor(Lab(" Red ", 52, 52.1, -3.25), false));
  // A filter of spaces trims to nothing, so all is listed and no filter key is written. The Lab
  // colour keeps its untrimmed name and its own D50 and 2, not the request's D65 and 10. 52.1
  // shows as 52.100000000000001 because numbers are written with fifteen fixed decimals.
  EXPECT_EQ(library->LightWeightList("  ", "D65", "10"),
            R"({"library":"Lib","colors":[{"name":" Red ","l":52.0,"a":52.100000000000001,)"
            R"("b":-3.25,"i":"D50","o":"2","m":"M0"}]})");
}

TEST_F(LibrarySummaryTest, FiltersByTrimmedNameOrComment) {
  auto library = NewLibrary("Lib");
  for (const char* name : {"Dark RED", "reddish", "Blue", "Green"})
    ASSERT_TRUE(library->addColor(Lab(name), false));
  library->Colors[2]->Comment = "a RED one";
  // "  Red  " becomes "red". "Dark RED" and "reddish" match by name, Blue by the comment set on
  // Colors[2], and Green matches neither, so it is dropped while the rest keep the library's
  // order.
  const Json summary = Summary(library->LightWeightList("  Red  ", "", ""));
  EXPECT_EQ(summary.TextOr("filter", ""), "red");
  std::string names;
  for (const Json& color : summary.Get("colors").Elements())
    names += color.TextOr("name", "") + ";";
  EXPECT_EQ(names, "Dark RED;reddish;Blue;");
  EXPECT_FALSE(Summary(library->LightWeightList("   ", "", "")).HasKey("filter"));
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
    const Json entry = Summary(library->LightWeightList("", c.ill, c.obs)).Get("colors").At(0);
    const std::shared_ptr<CMLab> lab = grey->ToLab(c.ill, c.obs);
    // Written with fifteen decimals.
    EXPECT_NEAR(entry.DoubleOr("l", -1), lab->L(), 1e-14) << c.ill;
    EXPECT_NEAR(entry.DoubleOr("a", -1), lab->a(), 1e-14) << c.ill;
    EXPECT_EQ(entry.TextOr("i", ""), c.i);
    EXPECT_EQ(entry.TextOr("o", ""), c.o);
    EXPECT_EQ(entry.TextOr("m", ""), "M1");
  }
  // A cached conversion keeps the spelling of its first request.
  EXPECT_EQ(Summary(library->LightWeightList("", "D65", "10")).Get("colors").At(0).TextOr("i", ""),
            "d65");
}

// Readers that hold the baton shared copy summaries of one library side by side, filling the
// same colours' CIELAB caches at once: each lists what a copy made alone lists.
TEST_F(LibrarySummaryTest, CopiesUnderSharedHoldsSideBySideListWhatOneAloneLists) {
  auto library = NewLibrary("Lib");
  std::vector<std::shared_ptr<CMColor>> colours;
  for (int i = 0; i < 4000; ++i)
    colours.push_back(Spectral("Spectral " + std::to_string(i), 0.05 + i % 19 * 0.05));
  ASSERT_EQ(library->addColors(colours), std::vector<bool>(colours.size(), true));

  constexpr int kReaders = 4;
  std::vector<std::string> texts(kReaders);
  // Counts readers holding the baton shared. Each waits, for ten seconds at most, until all four
  // hold it, so that their Take calls and the cache fills inside ToLab overlap.
  std::atomic<int> holding{0};
  {
    // Lets the fixture's whole hold go, or no reader could take the baton shared.
    BatonReleaser release;
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
      readers.emplace_back([&, r] {
        SharedBatonHolder hold;
        // All hold it before any copies, so that the copies overlap.
        ++holding;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (holding < kReaders && std::chrono::steady_clock::now() < deadline)
          std::this_thread::yield();
        std::unique_ptr<LibrarySummary> summary = LibrarySummary::Take(*library, "", "D65", "10");
        // Without a sink or an abandoned check, the steps only write into the summary's own text,
        // so the loop ends once the text is whole.
        while (!summary->WriteStep()) {
        }
        texts[r] = summary->TakeRest();
      });
    }
    for (std::thread& reader : readers) reader.join();
  }
  const std::string alone = library->LightWeightList("", "D65", "10");
  ASSERT_EQ(Summary(alone).Get("colors").Elements().size(), colours.size());
  for (const std::string& text : texts) EXPECT_EQ(text, alone);
}

TEST_F(LibrarySummaryTest, MissingValuesAreWrittenInFull) {
  auto library = NewLibrary("Lib");
  ASSERT_TRUE(library->addColor(Lab("None", kNoValue, kNoValue, kNoValue), false));
  const std::string text = library->LightWeightList("", "", "");
  const std::string l =
      text.substr(text.find("\"l\":") + 4, text.find(",\"a\"") - text.find("\"l\":") - 4);
  // kNoValue is written out digit by digit with fifteen fixed decimals trimmed to ".0", not in
  // exponent form.
  EXPECT_EQ(l.size(), 311u) << "309 digits and \".0\"";
  EXPECT_EQ(l.substr(0, 4), "1699");
  EXPECT_EQ(l.substr(309), ".0");
}

TEST_F(LibrarySummaryTest, AFailingConversionFailsTheWholeSummary) {
  auto library = NewLibrary("Lib");
  ASSERT_TRUE(library->addColor(Lab("Fine"), false));
  ASSERT_TRUE(library->addColor(Spectral("Grey"), false));
  // The illuminant "B" makes the spectral colour's conversion throw. Take passes the error on, so
  // the whole summary fails even though the Lab colour before it lists fine.
  EXPECT_THROW(library->LightWeightList("", "B", "2"), OutOfBoundsError);
}

// Thousands of colours: every one in order, once, and the text whole JSON; a request that is
// no longer wanted stops the summary part way.
TEST_F(LibrarySummaryTest, LongListsAreWholeAndStopWhenAbandoned) {
  auto library = NewLibrary("Lib");
  std::vector<std::shared_ptr<CMColor>> colours;
  for (int i = 0; i < 5000; ++i) {
    // Quotes and backslashes in the names check that the written text stays valid JSON.
    colours.push_back(i % 2 ? std::shared_ptr<CMColor>(Lab("Lab \"" + std::to_string(i) + "\\"))
                            : Spectral("Spectral " + std::to_string(i), 0.1 + i % 9 * 0.1));
  }
  ASSERT_EQ(library->addColors(colours), std::vector<bool>(colours.size(), true));
  const Json summary = Summary(library->LightWeightList("", "D65", "10"));
  ASSERT_EQ(summary.Get("colors").Elements().size(), colours.size());
  for (size_t i = 0; i < colours.size(); ++i)
    ASSERT_EQ(summary.Get("colors").At(i).TextOr("name", ""), colours[i]->name);

  const struct {
    int wanted_for;  // times the request is still wanted when asked
    bool stops;
  } cases[] = {{0, true}, {3, true}, {1'000'000, false}};
  for (const auto& c : cases) {
    int asked = 0;
    // Answers false until the check has been asked wanted_for times, then true. With 5000 colours,
    // Take asks at colours 1023, 2047, 3071 and 4095. Case 0 throws at the first ask, with asked
    // 1. Case 3 throws at the fourth ask, colour 4095, with asked 4. The last case also gets four
    // asks from LightWeightList between its five steps.
    auto abandoned = [&] { return ++asked > c.wanted_for; };
    if (c.stops) {
      EXPECT_THROW(library->LightWeightList("", "", "", abandoned), SummaryAbandoned);
      EXPECT_EQ(asked, c.wanted_for + 1);
    } else {
      EXPECT_NO_THROW(library->LightWeightList("", "", "", abandoned));
      EXPECT_GT(asked, 0);
    }
  }
}

// A long summary handed over in pieces: the pieces make the text written whole, every colour
// keeps its own illuminant, observer and mode, and each piece's guess of the whole length is
// not below it (an enciphered form reserved at a guess too small is copied whole to grow) nor
// far above it.
TEST_F(LibrarySummaryTest, PiecesMakeTheWholeTextAndItsLengthIsGuessedFromAbove) {
  const struct {
    const char* what;
    std::function<std::shared_ptr<CMColor>(int)> colour;
  } cases[] = {
      {"names that grow longer down the list",
       [](int i) {
         // The names grow by one 'x' per thousand colours. GuessSize takes the names to come from
         // names_ itself and extrapolates only what the first colours took beside their names, so
         // the growth cannot pull the guess under.
         return Lab("C" + std::to_string(i) + std::string(i / 1000, 'x'), i % 100, -i % 50, 3);
       }},
      {"names of one length",
       [](int i) { return Lab("Colour " + std::to_string(100000 + i), 40, 2, -1); }},
      {"Lab colours of other illuminants and modes beside spectral ones",
       [](int i) -> std::shared_ptr<CMColor> {
         if (i % 3 == 0) return Spectral("Spectral " + std::to_string(i), 0.2 + i % 7 * 0.1);
         // The illuminant, observer and mode change often down the list, which splits styles_ into
         // many short runs. The checks below catch a colour written with a neighbour's style.
         auto lab = std::make_shared<CMLab>(30, 1, 2, i % 2 ? "D65" : "A", i % 5 ? "2" : "10");
         lab->name = "Lab " + std::to_string(i);
         if (i % 7 == 0) lab->MeasurementMode = "M2";
         return lab;
       }},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto library = NewLibrary("Lib " + std::to_string(++made));
    std::vector<std::shared_ptr<CMColor>> colours;
    for (int i = 0; i < 20000; ++i) colours.push_back(c.colour(i));
    ASSERT_EQ(library->addColors(colours), std::vector<bool>(colours.size(), true));

    // Written with no sink, as a reference for the joined pieces.
    const std::string whole = library->LightWeightList("", "D65", "10");
    std::string joined;
    std::vector<size_t> guesses;
    // The sink appends each piece during the call, and the rest that the call returns is appended
    // after them, which rebuilds the order of the text.
    joined += library->LightWeightList("", "D65", "10", {},
                                       [&](std::string&& piece, size_t expected_size) {
                                         joined += piece;
                                         guesses.push_back(expected_size);
                                       });
    ASSERT_FALSE(guesses.empty()) << "the text is short of a piece";
    // The rest came last; the pieces before it.
    EXPECT_EQ(joined.size(), whole.size());
    EXPECT_EQ(joined, whole);
    for (size_t guess : guesses) {
      EXPECT_GE(guess, whole.size());
      // GuessSize adds a sixteenth on top, so a guess from the first 256 colours should stay above
      // the true length but not a quarter over it.
      EXPECT_LE(guess, whole.size() * 5 / 4);
    }

    const Json listed = Summary(whole).Get("colors");
    ASSERT_EQ(listed.Elements().size(), colours.size());
    for (size_t i = 0; i < colours.size(); ++i) {
      auto* lab = dynamic_cast<const CMLab*>(colours[i].get());
      // Spectral colours are converted under D65 and 10, so they carry no values of their own to
      // compare.
      if (!lab) continue;
      const Json entry = listed.At(i);
      ASSERT_EQ(entry.TextOr("name", ""), lab->name);
      ASSERT_EQ(entry.TextOr("i", ""), lab->Illuminant()) << lab->name;
      ASSERT_EQ(entry.TextOr("o", ""), lab->Observer()) << lab->name;
      ASSERT_EQ(entry.TextOr("m", ""), lab->MeasurementMode) << lab->name;
      ASSERT_EQ(entry.DoubleOr("l", -1), lab->L()) << lab->name;
    }
  }
}

}  // namespace
}  // namespace tolvane
