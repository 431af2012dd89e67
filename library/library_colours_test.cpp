/*
 * Tests the colour operations of SpotColorLibrary through the LibraryTest fixture. Each change is
 * checked in the in-memory Colors list and name index, in the rows of the library file read back
 * with Rows, and often again in a restarted library. Files built with WriteFile give libraries
 * with duplicate names, which the add path itself refuses. A second connection drops a table or
 * holds a read open to make writes fail. The last tests call PrepareAddColors directly and race a
 * deleting thread against a held library, to show how the library hold and the baton interact.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "colour/cm_density.h"
#include "library/library_publish.h"
#include "library/library_test_fixture.h"
#include "platform/json/json.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

using LibraryColoursTest = LibraryTest;

TEST_F(LibraryColoursTest, AddsLabAndSpectralColoursWithTheirRows) {
  auto library = NewLibrary("Lib");
  auto red = Lab("Red");
  // The flag form keeps the name as given, so " Grey " is stored untrimmed, and a colour without a
  // GUID gets a new 32-character one.
  ASSERT_TRUE(library->addColor(red, false));
  auto grey = Spectral(" Grey ");
  grey->GUID = "given-guid";
  ASSERT_TRUE(library->addColor(grey, true));
  EXPECT_EQ(library->Colors.back(), grey) << "the very record, appended";
  ASSERT_EQ(red->GUID.size(), 32u);
  const auto rows = Rows("Lib");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, red->GUID);
  // Type 1 marks the Lab row and type 0 the spectral one.
  EXPECT_EQ(rows[0].type, 1);
  EXPECT_EQ(Json::Parse(rows[0].data).TextOr("guid", ""), red->GUID);
  // The data is written in compact kG20 form, so it holds no spaces.
  EXPECT_EQ(rows[0].data.find(' '), std::string::npos) << "compact JSON";
  EXPECT_EQ(rows[1].id, "given-guid");
  EXPECT_EQ(rows[1].name, " Grey ") << "stored untrimmed";
  EXPECT_EQ(rows[1].type, 0);
  EXPECT_EQ(Json::Parse(rows[1].data).TextOr("type", ""), "spectral");
}

TEST_F(LibraryColoursTest, RefusesWhatMayNotEnter) {
  auto library = NewLibrary("Lib");
  ASSERT_TRUE(library->addColor(Lab(" cyan 1 "), false));
  // These are refused in turn: a null colour, a name sharing the key of " cyan 1 ", an empty name
  // and a blank name (both with empty keys), and a density colour, which is not storable.
  const std::shared_ptr<CMColor> refused[] = {
      nullptr,
      Lab("Cyan 1"),
      Lab(""),
      Lab("  "),
      std::make_shared<cmDensity>(1.0, 0.5, 0.2, 1.2, "V"),
  };
  for (const auto& color : refused) EXPECT_FALSE(library->addColor(color, false));
  EXPECT_EQ(library->Colors.size(), 1u);
  EXPECT_EQ(Rows("Lib").size(), 1u);
  library->Delete();
  // After Delete the library is no longer live, so it refuses the colour without writing.
  EXPECT_FALSE(library->addColor(Lab("Late"), false)) << "not live";
}

TEST_F(LibraryColoursTest, AFailedInsertChangesNoList) {
  auto library = NewLibrary("Lib");
  // Dropping the table through another connection makes the insert fail while the connection
  // itself still works.
  ASSERT_TRUE(SecondConnection("Lib")->ExecuteSQL("drop table colors"));
  auto red = Lab("Red");
  EXPECT_FALSE(library->addColor(red, false));
  EXPECT_TRUE(library->Colors.empty());
  EXPECT_EQ(red->GUID.size(), 32u) << "the new GUID stays on the record";
}

TEST_F(LibraryColoursTest, AddsUnderAFreeName) {
  auto library = NewLibrary("Lib");
  ASSERT_TRUE(library->addColor(Lab("Red"), false));
  ASSERT_TRUE(library->addColor(Lab("red 2"), false));
  auto third = Lab(" Red ");
  // Red and red 2 are taken, so the trimmed Red moves on to Red 3, and the record takes that name.
  EXPECT_EQ(library->addColor(third), "Red 3");
  EXPECT_EQ(third->name, "Red 3");
  EXPECT_EQ(library->addColor(Lab(" Blue ")), "Blue");
  // An unstorable colour yields an empty name.
  EXPECT_EQ(library->addColor(std::make_shared<cmDensity>(1.0, 0.5, 0.2, 1.2, "V")), "");
}

TEST_F(LibraryColoursTest, FindsAndDeletesByNameKey) {
  // Two colours of one name, possible in a file built elsewhere.
  const std::string lab = Lab("Red")->toJson().ToText(JsonNumberStyle::kG20);
  WriteFile("Twin.tolva", "insert into colors (id, name, data, type) values ('A', 'Red', '" + lab +
                              "', 1), ('B', 'Red', '" + lab + "', 1)");
  auto library = SpotColorLibrary::GetLibrary("Twin");
  ASSERT_TRUE(library);
  // Both rows carry the same JSON, so the GUIDs are copied from the rows, letting the delete match
  // them.
  library->Colors[0]->GUID = "A";  // the JSON form carries no distinct GUIDs; the rows do
  library->Colors[1]->GUID = "B";
  auto first = library->Colors[0];
  auto last = library->Colors[1];
  // Lookups trim the name, ignore case and return the first of the two colours.
  EXPECT_EQ(library->getColorWithName(" RED "), first);
  EXPECT_EQ(library->getColorWithName("  "), nullptr);
  EXPECT_EQ(library->getColorWithName("Green"), nullptr);
  // Deleting by name removes the last colour of that name, B, and leaves A.
  EXPECT_TRUE(library->DeleteColorWithName("red"));
  EXPECT_EQ(library->Colors, std::vector<std::shared_ptr<CMColor>>{first});
  ASSERT_EQ(Rows("Twin").size(), 1u);
  EXPECT_EQ(Rows("Twin")[0].id, "A");
  EXPECT_FALSE(library->DeleteColorWithName(""));
  EXPECT_FALSE(library->DeleteColorWithName("Green"));
}

// A colour's row is found by the key the library keeps for it, however the colour came in:
// added, loaded from the file at a start, or imported; the other rows stay.
TEST_F(LibraryColoursTest, DeletesTheRowOfEachColourHoweverItCameIn) {
  // The empty file gives ImportCXF a path; the reader set below supplies the colours.
  ASSERT_TRUE(files::CreateExclusive(temp_.path() / "Imported.cxf", ""));
  auto added = [&] {
    auto library = NewLibrary("Added");
    for (const char* name : {"Red", "Blue", "Green"})
      EXPECT_TRUE(library->addColor(Lab(name), false));
    return library;
  };
  auto loaded = [&] {
    added();
    return Restart("Added");
  };
  auto imported = [&] {
    SpotColorLibrary::SetCxfReader([](const std::filesystem::path&) {
      return std::vector<std::shared_ptr<CMColor>>{Lab("Red"), Lab("Blue"), Lab("Green")};
    });
    return SpotColorLibrary::ImportCXF(temp_.path() / "Imported.cxf");
  };
  for (const auto& make : {std::function(added), std::function(loaded), std::function(imported)}) {
    std::shared_ptr<SpotColorLibrary> library = make();
    ASSERT_TRUE(library);
    const std::string name = library->name();
    SCOPED_TRACE(name);
    // blue matches Blue with case ignored; Gold has no colour.
    EXPECT_EQ(library->DeleteColorsWithNames({"blue", "Gold"}), (std::vector<bool>{true, false}));
    // This deletes Green, the last listed colour.
    EXPECT_TRUE(library->DeleteColor(library->Colors.back()));
    std::vector<std::string> rows;
    for (const Row& row : Rows(name)) rows.push_back(row.name);
    EXPECT_EQ(rows, std::vector<std::string>{"Red"});
    EXPECT_EQ(Names(*library), "Red");
    // The rows left in the file decide what a restarted library holds.
    EXPECT_EQ(Names(*Restart(name)), "Red");
    ASSERT_TRUE(SpotColorLibrary::GetLibrary(name)->Delete());
  }
}

TEST_F(LibraryColoursTest, DeletionThatFindsNoRowReportsFailureAndKeepsTheColour) {
  auto library = NewLibrary("Lib");
  auto red = Lab("Red");
  ASSERT_TRUE(library->addColor(red, false));
  // Only the record changes. The delete matches the row's name exactly, finds no row and keeps the
  // colour.
  red->name = "RED";  // the row still holds "Red": the SQL comparison respects case
  EXPECT_FALSE(library->DeleteColor(red));
  EXPECT_EQ(library->Colors.size(), 1u);
  EXPECT_EQ(Rows("Lib").size(), 1u);
  red->name = "Red";
  // A GUID unlike the row's id also matches no row.
  red->GUID = "other";
  EXPECT_FALSE(library->DeleteColorWithName("Red"));
  red->GUID = Rows("Lib")[0].id;
  EXPECT_TRUE(library->DeleteColorWithName("Red"));
  EXPECT_TRUE(library->Colors.empty());
  EXPECT_TRUE(Rows("Lib").empty());
  EXPECT_FALSE(library->DeleteColor(nullptr));
}

TEST_F(LibraryColoursTest, RenamesAndRewritesRows) {
  auto library = NewLibrary("Lib");
  auto red = Lab("Red");
  auto blue = Lab("Blue");
  ASSERT_TRUE(library->addColor(red, false));
  ASSERT_TRUE(library->addColor(blue, false));
  // The colour's own row is left out of the count, so its own name in another case is free.
  EXPECT_TRUE(library->CanRenameSpot(*red, " RED "));
  EXPECT_FALSE(library->CanRenameSpot(*red, "blue"));
  EXPECT_TRUE(library->RenameColor(red, "Crimson"));
  EXPECT_EQ(red->name, "Crimson");
  EXPECT_EQ(Rows("Lib")[0].name, "Crimson");
  EXPECT_EQ(Json::Parse(Rows("Lib")[0].data).TextOr("name", ""), "Crimson");
  auto stranger = Lab("Stranger");
  stranger->GUID = "no-row";
  // A colour with no row is refused before its name changes.
  EXPECT_FALSE(library->RenameColor(stranger, "X"));
  EXPECT_EQ(stranger->name, "Stranger");

  // updateColor writes the row of the colour with the same GUID.
  auto replacement = Spectral("Navy");
  // The replacement shares blue's GUID, so its name and spectral type are written into blue's row.
  replacement->GUID = blue->GUID;
  library->updateColor(replacement);
  EXPECT_EQ(Rows("Lib")[1].name, "Navy");
  EXPECT_EQ(Rows("Lib")[1].type, 0);
  EXPECT_EQ(library->Colors[1], blue) << "the list keeps its record";
  const auto before = Rows("Lib");
  // A colour whose GUID matches no listed colour writes nothing.
  library->updateColor(stranger);
  EXPECT_EQ(Rows("Lib")[0].data, before[0].data);
  EXPECT_EQ(Rows("Lib")[1].data, before[1].data);
}

TEST_F(LibraryColoursTest, SortsByTrimmedNameIgnoringCase) {
  auto library = NewLibrary("Lib");
  for (const char* name : {"b", "A", " c", "_d"}) ASSERT_TRUE(library->addColor(Lab(name), false));
  library->sortColors();
  // The leading space and underscore stay in the names; the order comes from the trimmed names
  // with case ignored.
  EXPECT_EQ(Names(*library), "A|b| c|_d");
}

TEST_F(LibraryColoursTest, AddsAListInOneGoEachColourCountingForItself) {
  auto library = NewLibrary("Lib");
  ASSERT_TRUE(library->addColor(Lab("Red"), false));
  const std::vector<std::shared_ptr<CMColor>> list = {
      Lab("Blue"),     Lab(" RED "), Spectral("blue"),
      Lab(""),         nullptr,      std::make_shared<cmDensity>(1.0, 0.5, 0.2, 1.2, "V"),
      Spectral("Grey")};
  // Blue is added. " RED " shares Red's key, and the spectral blue shares the key Blue claimed
  // earlier in the list, so both are refused. The empty name, null and the density colour are
  // refused too, and Grey is added.
  EXPECT_EQ(library->addColors(list),
            (std::vector<bool>{true, false, false, false, false, false, true}));
  EXPECT_EQ(Names(*library), "Red|Blue|Grey");
  ASSERT_EQ(Rows("Lib").size(), 3u);
  EXPECT_EQ(Rows("Lib")[2].name, "Grey");
  EXPECT_EQ(library->getColorWithName("grey"), list[6]);

  // Renumbered, a taken name moves on to the next free one, also past the list's own.
  const std::vector<std::shared_ptr<CMColor>> more = {Lab("Blue"), Lab("blue "), Lab("Green")};
  EXPECT_EQ(library->addColors(more, true), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(Names(*library), "Red|Blue|Grey|Blue 2|blue 3|Green");
  // The names come back unchanged after a restart.
  EXPECT_EQ(Names(*Restart("Lib")), "Red|Blue|Grey|Blue 2|blue 3|Green");
}

// Colours refused for values that are not finite, among colours that are stored: each result,
// record, row and rowid belongs to the colour of its own place in the list, with and without
// renumbering, also after a restart.
TEST_F(LibraryColoursTest, EachColourOfAListGetsItsOwnResultWhateverIsRefusedBeforeIt) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  for (bool renumber : {false, true}) {
    SCOPED_TRACE(renumber ? "renumbered" : "as named");
    const std::string lib = renumber ? "Renumbered" : "Named";
    auto library = NewLibrary(lib);
    std::vector<double> factors(cmSpectral::kSpectrumSize, 0.5);
    // A single factor of minus infinity is enough to refuse the spectrum.
    factors[7] = -kInf;
    auto one_bad_factor = std::make_shared<cmSpectral>(factors, "M1");
    one_bad_factor->name = "One bad factor";
    const struct {
      std::shared_ptr<CMColor> colour;
      bool added;
    } cases[] = {
        {Lab("Infinite L", kInf), false},
        {Lab("One", 10), true},
        {Lab("NaN b", 50, 1, kNaN), false},
        {Lab("Two", 20), true},
        {Spectral("NaN spectrum", kNaN), false},
        {Spectral("Three", 0.3), true},
        {Spectral("Infinite spectrum", kInf), false},
        {Lab("Four", 40), true},
        {one_bad_factor, false},
        {Spectral("Five", 0.5), true},
        {Lab("Six", 60), true},
    };
    std::vector<std::shared_ptr<CMColor>> list;
    std::vector<bool> expected;
    std::vector<std::shared_ptr<CMColor>> stored;
    for (const auto& c : cases) {
      list.push_back(c.colour);
      expected.push_back(c.added);
      if (c.added) stored.push_back(c.colour);
    }
    // Refused colours between stored ones must not shift results, rows or rowids onto the wrong
    // colour.
    ASSERT_EQ(library->addColors(list, renumber), expected);
    // Each stored colour is the very record given in its place, with its row.
    ASSERT_EQ(library->Colors, stored);
    const std::vector<Row> rows = Rows(lib);
    ASSERT_EQ(rows.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(library->getColorWithName(stored[i]->name), stored[i]);
      EXPECT_EQ(rows[i].name, stored[i]->name);
      EXPECT_EQ(rows[i].id, stored[i]->GUID);
      // The stored data is its own canonical kG20 form: parsing it and writing it again gives the
      // same text.
      EXPECT_EQ(rows[i].data, Json::Parse(rows[i].data).ToText(JsonNumberStyle::kG20));
      EXPECT_EQ(rows[i].type, dynamic_cast<CMLab*>(stored[i].get()) ? 1 : 0);
    }
    for (const auto& c : cases) {
      if (!c.added) {
        EXPECT_FALSE(library->hasColorWithName(c.colour->name)) << c.colour->name;
      }
    }
    // The values read back from the file are each colour's own.
    std::shared_ptr<SpotColorLibrary> reopened = Restart(lib);
    ASSERT_EQ(reopened->Colors.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(reopened->Colors[i]->name, stored[i]->name);
      // Exact equality holds because InsertRow rebuilds spectral records from their values as read
      // back.
      EXPECT_EQ(reopened->Colors[i]->GetCoordinates(), stored[i]->GetCoordinates())
          << stored[i]->name;
    }
    // Each rowid is its colour's own: deleting one by name removes its row and no other.
    for (size_t i = 0; i < stored.size(); ++i) {
      ASSERT_TRUE(reopened->DeleteColorWithName(stored[i]->name)) << stored[i]->name;
      const std::vector<Row> left = Rows(lib);
      ASSERT_EQ(left.size(), stored.size() - i - 1);
      if (!left.empty()) {
        // Deleting by name in list order removes only that colour's row, so the next stored colour
        // becomes the first row.
        EXPECT_EQ(left.front().name, stored[i + 1]->name);
      }
    }
  }
}

TEST_F(LibraryColoursTest, DeletesAListInOneGoLastOfEachNameFirst) {
  // Two colours of one name, possible in a file built elsewhere.
  auto row = [](const char* id, const char* name) {
    auto lab = Lab(name);
    lab->GUID = id;
    return "('" + std::string(id) + "', '" + name + "', '" +
           lab->toJson().ToText(JsonNumberStyle::kG20) + "', 1)";
  };
  // The rows are A and B, whose names share a key, and C with another name.
  WriteFile("Twin.tolva", "insert into colors (id, name, data, type) values " + row("A", "Red") +
                              ", " + row("B", "red") + ", " + row("C", "Blue"));
  auto library = SpotColorLibrary::GetLibrary("Twin");
  ASSERT_TRUE(library);
  ASSERT_EQ(Names(*library), "Red|red|Blue");
  // RED takes B, the last colour of the key, and " red" then takes A. The plain red finds none
  // left, and Green and the empty name match nothing.
  EXPECT_EQ(library->DeleteColorsWithNames({"RED", "Green", " red", "red", ""}),
            (std::vector<bool>{true, false, true, false, false}));
  EXPECT_EQ(Names(*library), "Blue");
  ASSERT_EQ(Rows("Twin").size(), 1u);
  EXPECT_EQ(Rows("Twin")[0].id, "C");
  EXPECT_EQ(library->getColorWithName("red"), nullptr);
}

TEST_F(LibraryColoursTest, TheNameIndexFollowsEveryChange) {
  auto library = NewLibrary("Lib");
  auto red = Lab("Red");
  auto rose = Lab("Rose");
  ASSERT_EQ(library->addColors({red, rose}), (std::vector<bool>{true, true}));
  // Renaming moves the record from the red key to the crimson key.
  ASSERT_TRUE(library->RenameColor(red, "Crimson"));
  EXPECT_EQ(library->getColorWithName("red"), nullptr);
  EXPECT_EQ(library->getColorWithName("CRIMSON"), red);
  EXPECT_TRUE(library->addColor(Lab("red"), false)) << "the old name is free again";
  // Renamed onto the name of a colour that comes later in the list: the first stays first.
  ASSERT_TRUE(library->RenameColor(rose, "Crimson"));
  EXPECT_EQ(library->getColorWithName("crimson"), red);
  // Deleting by name takes the last colour of the key, which is rose.
  EXPECT_TRUE(library->DeleteColorWithName("crimson"));
  EXPECT_EQ(library->getColorWithName("crimson"), red) << "the last of the name went";
  library->sortColors();
  EXPECT_EQ(library->getColorWithName("Crimson"), red);
  // After ReloadColors, the colour found under the key still has the name Crimson, which its row
  // holds.
  library->ReloadColors();
  EXPECT_EQ(library->getColorWithName("Crimson")->name, "Crimson");
  // A leading space does not change the key, so the name counts as taken.
  EXPECT_FALSE(library->CanAddSpot(*Lab(" crimson")));
  // Keys are the names' case-folded canonical forms.
  auto cafe = Lab("Caf\xC3\xA9");
  // The two byte spellings used here have one key: the lookup finds the record just added, and a
  // second add is refused.
  ASSERT_TRUE(library->addColor(cafe, false));
  EXPECT_EQ(library->getColorWithName("CAFE\xCC\x81"), cafe);
  EXPECT_FALSE(library->addColor(Lab("cafe\xCC\x81"), false));
}

TEST_F(LibraryColoursTest, AListWhoseTransactionDoesNotCommitAddsNothing) {
  auto library = NewLibrary("Lib");
  // Another connection that keeps reading holds off the commit.
  std::unique_ptr<sqlite::Database> reader = SecondConnection("Lib");
  // The reader's open transaction, with a read done, keeps the add from committing. RELEASE fails,
  // and the whole request is refused.
  ASSERT_TRUE(reader->ExecuteSQL("begin; select count(*) from colors"));
  EXPECT_EQ(library->addColors({Lab("Red"), Lab("Blue")}), (std::vector<bool>{false, false}));
  EXPECT_TRUE(library->Colors.empty());
  EXPECT_EQ(library->getColorWithName("Red"), nullptr);
  ASSERT_TRUE(reader->Rollback());
  EXPECT_TRUE(Rows("Lib").empty());
  // The failed request rolled its transaction back, so the next add commits.
  EXPECT_EQ(library->addColors({Lab("Red")}), std::vector<bool>{true})
      << "no transaction left open";
  EXPECT_EQ(Rows("Lib").size(), 1u);
}

// A statement that the file refuses (here: it is no longer a database, written over beside the
// open connection) fails the whole write as refused, not each colour as an error.
TEST_F(LibraryColoursTest, AWriteTheFileRefusesIsRefusedWhole) {
  auto library = NewLibrary("Lib");
  ASSERT_EQ(library->addColors({Lab("Red")}), std::vector<bool>{true});
  const std::filesystem::path file = folder_ / "Lib.tolva";
  const auto size = std::filesystem::file_size(file);
  {
    std::ofstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    // The file is overwritten with as many x bytes as it had, beside the open connection, so it is
    // no longer a database.
    out << std::string(size, 'x');
  }
  auto hold = library->Hold();
  // This takes the same hold and baton release that addColors uses, so PrepareAddColors can be
  // called directly and its refused flag read.
  BatonReleaser release;
  SpotColorLibrary::ColourChange change = library->PrepareAddColors({Lab("Blue"), Lab("Green")});
  // The refused flag is set for the request as a whole, rather than each colour failing on its
  // own.
  EXPECT_TRUE(change.refused) << library->LastWriteFailure();
  EXPECT_TRUE(change.added.empty());
}

TEST_F(LibraryColoursTest, AHeldLibraryMakesOtherChangesWaitButNotTheBaton) {
  auto library = NewLibrary("Lib");
  std::atomic<bool> deleted{false};
  std::thread other;
  {
    auto hold = library->Hold();
    other = std::thread([&] {
      BatonHolder inner;
      library->Delete();  // waits for the library without holding the baton
      deleted = true;
    });
    // The other thread takes the baton, then gives it up to wait for the library.
    while (Baton::Global().WaitingForTesting() < 1) std::this_thread::yield();
    // This hands the baton to the other thread, which takes it and then waits on the library hold.
    Baton::Global().YieldNow();
    EXPECT_FALSE(deleted.load());
    // While holding the library, this thread can still change it.
    EXPECT_TRUE(library->addColor(Lab("Red"), false)) << "the holder goes on";
  }
  {
    // The baton is given up while joining, so the deleting thread can finish.
    BatonReleaser release;
    other.join();
  }
  EXPECT_TRUE(deleted.load());
  // Delete ran after the hold ended, so the library is no longer live.
  EXPECT_FALSE(library->Live());
}

}  // namespace
}  // namespace tolvane
