#include "library/spot_color_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "library/library_files.h"
#include "library/library_test_fixture.h"
#include "platform/files/files.h"
#include "platform/files/temp_folder.h"
#include "platform/json/json.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

// Whether `condition` holds within `limit`, asked again and again until then.
bool Within(std::chrono::seconds limit, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A spectral colour that, once its row is being written (its values read without the baton,
// inside the write's transaction), stops the writing thread there until the test lets it go.
class ColourThatPausesItsWrite : public cmSpectral {
 public:
  ColourThatPausesItsWrite() : cmSpectral(std::vector<double>(kSpectrumSize, 0.5), "M1") {
    name = "Pause";
  }
  std::vector<double> GetCoordinates() const override {
    if (!Baton::Global().HeldByCurrentThread() && !paused.exchange(true)) {
      Within(std::chrono::seconds(60), [&] { return go_on.load(); });
    }
    return CMColor::GetCoordinates();
  }
  mutable std::atomic<bool> paused{false};
  std::atomic<bool> go_on{false};
};

TEST_F(LibraryTest, InitMakesTheFolders) {
  EXPECT_EQ(folder_, temp_.path() / "Tolvane Server" / "Libraries");
  EXPECT_TRUE(files::IsFolder(folder_));
}

TEST_F(LibraryTest, ListsLibraryFilesSortedIgnoringCase) {
  for (const char* name :
       {"b.tolva", "A.tolva", "_x.tolva", "a_b.tolva", "aab.tolva", "red.TOLVA", "notes.txt"}) {
    ASSERT_TRUE(files::CreateExclusive(folder_ / name, ""));
  }
  ASSERT_TRUE(files::CreateFolder(folder_ / "old.tolva"));
  EXPECT_EQ(SpotColorLibrary::ListLibraries(),
            (std::vector<std::string>{"A", "aab", "a_b", "b", "red", "_x"}));
}

TEST_F(LibraryTest, NewLibrariesOpenIntoTheCacheOnce) {
  auto created = SpotColorLibrary::addNew("Green");
  ASSERT_TRUE(created && created->Live());
  EXPECT_EQ(created->name(), "Green");
  EXPECT_TRUE(SpotColorLibrary::loaded().empty()) << "addNew does not cache";
  created.reset();
  {
    sqlite::Database db(folder_ / "Green.tolva");
    db.SetEncryptionKey(LibraryKey());
    ASSERT_TRUE(db.Connect());
    EXPECT_EQ(db.SelectSQL("select max(vers) from version")->ColumnInteger(0), 1);
    EXPECT_EQ(db.SelectSQL("select * from colors")->RowCount(), 0u);
  }
  auto green = SpotColorLibrary::GetLibrary("green");
  ASSERT_TRUE(green);
  for (const char* name : {" GREEN ", "Green", "gReEn"})
    EXPECT_EQ(SpotColorLibrary::GetLibrary(name), green) << name;
  EXPECT_EQ(SpotColorLibrary::loaded().size(), 1u);
  EXPECT_FALSE(SpotColorLibrary::CanAddLibraryWithName(" GREEN "));
  EXPECT_TRUE(SpotColorLibrary::CanAddLibraryWithName("Teal"));
  EXPECT_FALSE(SpotColorLibrary::GetLibrary("Nothing"));
  EXPECT_EQ(SpotColorLibrary::loaded().size(), 1u);
}

TEST_F(LibraryTest, ExistingFilesAreNeverOverwrittenWhateverTheirCase) {
  ASSERT_TRUE(SpotColorLibrary::addNew("Green"));
  const std::string before = files::ReadFile(folder_ / "Green.tolva").value();
  EXPECT_FALSE(SpotColorLibrary::addNew("Green"));
  EXPECT_FALSE(SpotColorLibrary::addNew("GREEN"));
  EXPECT_FALSE(SpotColorLibrary::createLibrary("green"));
  EXPECT_EQ(files::ReadFile(folder_ / "Green.tolva"), before);
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"Green.tolva"});
}

TEST_F(LibraryTest, NamesThatMustBeRefused) {
  // 241 bytes is the longest name whose "-journal" file name fits 255 bytes.
  const std::string refused[] = {
      "a/b",
      "a\\b",
      "../up",
      std::string("nul\0x", 5),
      "tab\tx",
      "line\nx",
      "del\x7f",
      "c1\xC2\x85",
      "c1\xC2\x9F",
      "a\xFF"
      "b",
      "rlo\xE2\x80\xAE",
      "",
      "  ",
      std::string(242, 'n'),
      std::string(250, 'n'),
  };
  for (const std::string& name : refused) {
    EXPECT_FALSE(IsValidLibraryName(name)) << name;
    EXPECT_FALSE(SpotColorLibrary::GetLibrary(name)) << name;
    EXPECT_FALSE(SpotColorLibrary::addNew(name)) << name;
    EXPECT_FALSE(SpotColorLibrary::createLibrary(name)) << name;
    EXPECT_FALSE(SpotColorLibrary::StoreUploadedLibrary(name, "x")) << name;
  }
  EXPECT_TRUE(FolderFiles().empty());
  EXPECT_TRUE(files::ListFolder(temp_.path()).size() == 1u) << "nothing outside the folder";
  EXPECT_TRUE(IsValidLibraryName("Gr\xC3\xBCn 2"));
  // The longest name makes a library that holds colours.
  auto longest = NewLibrary(std::string(241, 'n'));
  ASSERT_TRUE(longest);
  EXPECT_TRUE(longest->addColor(Lab("Red"), false));
}

// Passes everything to the machine's file system, but places a library file under `name`
// just before the server's own rename to it, as a person's mv that came first would.
class PlacedFirst : public files::FileSystem {
 public:
  PlacedFirst(std::filesystem::path target, std::string bytes)
      : target_(std::move(target)), bytes_(std::move(bytes)) {}
  std::unique_ptr<files::File> Open(const files::Path& path, files::OpenMode mode) override {
    return Default().Open(path, mode);
  }
  bool Rename(const files::Path& from, const files::Path& to, files::RenameMode mode) override {
    if (to == target_) files::CreateExclusive(Default(), to, bytes_);
    return Default().Rename(from, to, mode);
  }
  bool Remove(const files::Path& path) override { return Default().Remove(path); }
  bool SyncFolder(const files::Path& folder) override { return Default().SyncFolder(folder); }
  std::optional<std::vector<std::string>> List(const files::Path& folder) override {
    return Default().List(folder);
  }

 private:
  const std::filesystem::path target_;
  const std::string bytes_;
};

// A name taken by a file placed beside the server while new_library or rename_library made
// theirs is answered as taken, as if the person had come first: nothing is made or moved.
TEST_F(LibraryTest, ANameTakenBesideTheServerMeanwhileIsTaken) {
  ASSERT_TRUE(SpotColorLibrary::addNew("Source"));
  const std::string bytes = files::ReadFile(folder_ / "Source.tolva").value();
  {
    PlacedFirst person(folder_ / "New.tolva", bytes);
    SpotColorLibrary::Init("Tolvane Server", person);
    bool listed = false;
    EXPECT_EQ(SpotColorLibrary::addNew("New", &listed), nullptr);
    EXPECT_TRUE(listed);
  }
  {
    PlacedFirst person(folder_ / "Renamed.tolva", bytes);
    SpotColorLibrary::Init("Tolvane Server", person);
    auto library = SpotColorLibrary::GetLibrary("Source");
    ASSERT_NE(library, nullptr);
    bool taken = false;
    library->rename("Renamed", &taken);
    EXPECT_TRUE(taken);
    EXPECT_EQ(library->name(), "Source");
    SpotColorLibrary::Init("Tolvane Server", *fs_);
  }
  EXPECT_EQ(FolderFiles(),
            (std::vector<std::string>{"New.tolva", "Renamed.tolva", "Source.tolva"}));
}

TEST_F(LibraryTest, AFileIsFoundWhateverTheCaseOfItsName) {
  WriteFile("Red.tolva", "");
  auto red = SpotColorLibrary::GetLibrary("RED");
  ASSERT_TRUE(red);
  EXPECT_EQ(red->name(), "Red");
}

TEST_F(LibraryTest, WrongKeysAndJunkAreListedButDoNotOpen) {
  WriteFile("Other.tolva", "", LibraryKeyFor("another key"));
  WriteFile("Plain.tolva", "", "");
  ASSERT_TRUE(files::CreateExclusive(folder_ / "Junk.tolva", std::string(5000, 'j')));
  ASSERT_TRUE(files::CreateExclusive(folder_ / "Empty.tolva", ""));
  EXPECT_EQ(SpotColorLibrary::ListLibraries(),
            (std::vector<std::string>{"Empty", "Junk", "Other", "Plain"}));
  for (const char* name : {"Other", "Plain", "Junk", "Empty"})
    EXPECT_FALSE(SpotColorLibrary::GetLibrary(name)) << name;
  EXPECT_TRUE(SpotColorLibrary::loaded().empty());
  EXPECT_EQ(files::ReadFile(folder_ / "Junk.tolva"), std::string(5000, 'j'));
}

TEST_F(LibraryTest, OpeningAllCachesWhatOpensInListingOrder) {
  const std::string lab = Lab("Red")->toJson().ToText(JsonNumberStyle::kG20);
  for (const char* name : {"b", "A", "d", "C", "e"}) {
    WriteFile(std::string(name) + ".tolva",
              "insert into colors (id, name, data, type) values ('x', 'Red', '" + lab + "', 1)");
  }
  WriteFile("Other.tolva", "", LibraryKeyFor("another key"));
  ASSERT_TRUE(files::CreateExclusive(folder_ / "Junk.tolva", std::string(5000, 'j')));
  auto cached = SpotColorLibrary::GetLibrary("d");
  SpotColorLibrary::OpenAllLibraries(3);
  std::string order;
  for (const auto& library : SpotColorLibrary::loaded()) {
    order += library->name();
    EXPECT_EQ(library->Colors.size(), 1u) << library->name();
    EXPECT_TRUE(library->getColorWithName("red")) << library->name();
  }
  EXPECT_EQ(order, "dAbCe") << "the one cached before stays first, and only once";
  EXPECT_EQ(SpotColorLibrary::loaded()[0], cached);
}

// More libraries than the store keeps files open for: opening them all and writing to each in
// turn keeps the open files bounded, and a library whose file was closed opens it again for
// its next write, which the next start reads back.
TEST_F(LibraryTest, LibraryFilesStayOpenInABoundedSetAndReopenWhenUsed) {
  const size_t count = SpotColorLibrary::kMaxOpenFiles + 8;
  for (size_t i = 0; i < count; ++i) ASSERT_TRUE(SpotColorLibrary::addNew("L" + std::to_string(i)));
  SpotColorLibrary::OpenAllLibraries(4);
  ASSERT_EQ(SpotColorLibrary::loaded().size(), count);
  EXPECT_LE(SpotColorLibrary::OpenFileCountForTesting(), SpotColorLibrary::kMaxOpenFiles);
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < count; ++i) {
      auto library = SpotColorLibrary::GetLibrary("L" + std::to_string(i));
      ASSERT_TRUE(library);
      EXPECT_TRUE(library->addColor(Lab("Round " + std::to_string(round)), false)) << i;
    }
    EXPECT_LE(SpotColorLibrary::OpenFileCountForTesting(), SpotColorLibrary::kMaxOpenFiles);
  }
  for (size_t i = 0; i < count; i += count / 8) {
    auto library = Restart("L" + std::to_string(i));
    ASSERT_TRUE(library);
    EXPECT_EQ(Names(*library), "Round 0|Round 1") << i;
  }
}

// A library written by one request while another writes to more libraries than the store keeps
// open: the first one's file, least recently used of all, stays open under its transaction, and
// every colour of both is added.
TEST_F(LibraryTest, TheOpenFileLimitNeverClosesAFileWhileARequestWritesIt) {
  auto big = NewLibrary("Big");
  std::vector<std::shared_ptr<SpotColorLibrary>> others;
  for (size_t i = 0; i < SpotColorLibrary::kMaxOpenFiles + 8; ++i)
    others.push_back(NewLibrary("Other " + std::to_string(i)));
  std::vector<std::shared_ptr<CMColor>> colours;
  for (int i = 0; i < 500; ++i) colours.push_back(Lab("Before " + std::to_string(i)));
  auto pause = std::make_shared<ColourThatPausesItsWrite>();
  colours.push_back(pause);
  for (int i = 0; i < 500; ++i) colours.push_back(Lab("After " + std::to_string(i)));

  std::vector<bool> added;
  std::thread writer([&] {
    BatonHolder hold;
    added = big->addColors(colours);
  });
  {
    BatonReleaser release;
    EXPECT_TRUE(Within(std::chrono::seconds(60), [&] { return pause->paused.load(); }));
  }
  // The writer is in its transaction, with the baton released and the library held.
  for (const auto& other : others) EXPECT_TRUE(other->addColor(Lab("Red"), false)) << other->name();
  EXPECT_LE(SpotColorLibrary::OpenFileCountForTesting(), SpotColorLibrary::kMaxOpenFiles);
  pause->go_on = true;
  {
    BatonReleaser release;
    writer.join();
  }
  EXPECT_EQ(added, std::vector<bool>(colours.size(), true));
  EXPECT_EQ(Rows("Big").size(), colours.size());
  EXPECT_EQ(Restart("Big")->Colors.size(), colours.size());
}

TEST_F(LibraryTest, RenameMovesTheFileAndKeepsTheCachedObject) {
  ASSERT_TRUE(SpotColorLibrary::addNew("Green"));
  ASSERT_TRUE(SpotColorLibrary::addNew("Blue"));
  auto green = SpotColorLibrary::GetLibrary("Green");
  ASSERT_TRUE(green->addColor(Lab("Leaf"), false));
  green->rename("Teal");
  EXPECT_EQ(green->name(), "Teal");
  EXPECT_TRUE(green->Live());
  EXPECT_EQ(Names(*green), "Leaf");
  EXPECT_EQ(FolderFiles(), (std::vector<std::string>{"Blue.tolva", "Teal.tolva"}));
  EXPECT_EQ(SpotColorLibrary::GetLibrary("teal"), green);
  EXPECT_FALSE(SpotColorLibrary::GetLibrary("Green"));
  EXPECT_EQ(SpotColorLibrary::loaded().size(), 1u);

  const std::string blue = files::ReadFile(folder_ / "Blue.tolva").value();
  for (const char* taken : {"Blue", "BLUE", "a/b"}) {
    green->rename(taken);
    EXPECT_EQ(green->name(), "Teal") << taken;
    EXPECT_TRUE(green->Live()) << taken;
    EXPECT_EQ(Names(*green), "Leaf") << taken;
  }
  EXPECT_EQ(files::ReadFile(folder_ / "Blue.tolva"), blue);
  green->rename("TEAL");  // only the letter case changes
  EXPECT_EQ(green->name(), "TEAL");
  EXPECT_EQ(FolderFiles(), (std::vector<std::string>{"Blue.tolva", "TEAL.tolva"}));
}

TEST_F(LibraryTest, AFailedRenameOnDiskKeepsTheOldName) {
  UseFaultyFileSystem();
  ASSERT_TRUE(SpotColorLibrary::addNew("Green"));
  auto green = SpotColorLibrary::GetLibrary("Green");
  faulty_.FailNth(files::FaultInjectingFileSystem::Operation::kRename, "/Teal.tolva", 1);
  green->rename("Teal");
  EXPECT_EQ(faulty_.FailedOperations(), std::vector<std::string>{"rename of Teal.tolva"});
  EXPECT_EQ(green->name(), "Green");
  EXPECT_TRUE(green->Live());
  // The rename is undone when its folder cannot be synced.
  faulty_.FailNth(files::FaultInjectingFileSystem::Operation::kSync, "/Libraries", 1);
  green->rename("Teal");
  EXPECT_EQ(green->name(), "Green");
  EXPECT_TRUE(green->Live());
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"Green.tolva"});
}

TEST_F(LibraryTest, DeleteRemovesFileAndCacheEntry) {
  ASSERT_TRUE(SpotColorLibrary::addNew("Green"));
  auto green = SpotColorLibrary::GetLibrary("Green");
  green->Delete();
  EXPECT_FALSE(green->Live());
  EXPECT_TRUE(FolderFiles().empty());
  EXPECT_TRUE(SpotColorLibrary::loaded().empty());
  EXPECT_FALSE(SpotColorLibrary::GetLibrary("Green"));
}

// A journal that a kill at the start of a commit leaves beside a library (its header still zero:
// not hot, so SQLite neither replays nor removes it) goes with the library's rename or delete; one
// lying at the new name is not taken for the renamed file's own; start-up removes those whose
// library file is gone and keeps the others.
TEST_F(LibraryTest, LeftoverJournalsGoWithRenamesAndDeletesAndOrphansAtStartUp) {
  const std::string zero_header(512, '\0');
  auto red = NewLibrary("Red");
  ASSERT_TRUE(red->addColor(Lab("C1"), false));
  ASSERT_TRUE(files::CreateExclusive(folder_ / "Red.tolva-journal", zero_header));
  ASSERT_TRUE(files::CreateExclusive(folder_ / "Blue.tolva-journal", "of another file"));
  red->rename("Blue");
  EXPECT_EQ(red->name(), "Blue");
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"Blue.tolva"});
  auto blue = Restart("Blue");
  ASSERT_TRUE(blue);
  EXPECT_EQ(Names(*blue), "C1");

  ASSERT_TRUE(files::CreateExclusive(folder_ / "Blue.tolva-journal", zero_header));
  EXPECT_TRUE(blue->Delete());
  EXPECT_TRUE(FolderFiles().empty());

  ASSERT_TRUE(NewLibrary("Kept"));
  for (const char* name :
       {"Kept.tolva-journal", "Gone.tolva-journal", "Gone2.TOLVA-journal", "notes-journal"})
    ASSERT_TRUE(files::CreateExclusive(folder_ / name, zero_header));
  EXPECT_EQ(SpotColorLibrary::RemoveOrphanedJournals(), 2);
  EXPECT_EQ(FolderFiles(),
            (std::vector<std::string>{"Kept.tolva", "Kept.tolva-journal", "notes-journal"}));
  EXPECT_EQ(SpotColorLibrary::ListLibraries(), std::vector<std::string>{"Kept"});
}

// The journals a kill in a commit leaves, made by copying a library's file and journal in the
// middle of a transaction: one early in it (its header still zero), and one after the journal
// was synced (hot, the file already holding changed pages). The start removes the first, and
// an empty one, and keeps the hot one, which the library's opening rolls back.
TEST_F(LibraryTest, TheStartRemovesJournalsThatAreNotHotAndKeepsHotOnes) {
  auto source = NewLibrary("Source");
  ASSERT_TRUE(source->addColor(Lab("Kept"), false));
  source->disconnect();
  // Copies Source's file and journal as `name` while a second connection writes `rows` rows in a
  // transaction that it then rolls back; more rows than its cache holds (two pages) make it sync
  // the journal and write to the file.
  auto killed_in_a_commit = [&](const std::string& name, int rows) {
    std::unique_ptr<sqlite::Database> db = SecondConnection("Source");
    ASSERT_TRUE(db->ExecuteSQL("pragma cache_size = 2; begin"));
    for (int i = 0; i < rows; ++i) {
      ASSERT_TRUE(
          db->ExecuteSQL("insert into colors (id, name, type, data) values ('g', 'Lost', "
                         "1, '" +
                         std::string(100, 'x') + "')"));
    }
    ASSERT_TRUE(files::CopyToNewFile(folder_ / "Source.tolva", folder_ / (name + ".tolva")));
    ASSERT_TRUE(files::CopyToNewFile(folder_ / "Source.tolva-journal",
                                     folder_ / (name + ".tolva-journal")));
    ASSERT_TRUE(db->Rollback());
  };
  ASSERT_NO_FATAL_FAILURE(killed_in_a_commit("Early", 1));
  ASSERT_NO_FATAL_FAILURE(killed_in_a_commit("Hot", 200));
  ASSERT_TRUE(files::CopyToNewFile(folder_ / "Source.tolva", folder_ / "Empty.tolva"));
  ASSERT_TRUE(files::CreateExclusive(folder_ / "Empty.tolva-journal", ""));
  ASSERT_FALSE(IsHotJournal(folder_ / "Early.tolva-journal"));
  ASSERT_TRUE(IsHotJournal(folder_ / "Hot.tolva-journal"));

  SpotColorLibrary::ResetForTesting();
  SpotColorLibrary::Init("Tolvane Server", *fs_);
  EXPECT_EQ(SpotColorLibrary::RemoveJournalsThatAreNotHot(), 2);
  EXPECT_EQ(FolderFiles(), (std::vector<std::string>{"Early.tolva", "Empty.tolva", "Hot.tolva",
                                                     "Hot.tolva-journal", "Source.tolva"}));
  for (const char* name : {"Early", "Empty", "Hot"}) {
    auto library = SpotColorLibrary::GetLibrary(name);
    ASSERT_TRUE(library) << name;
    EXPECT_EQ(Names(*library), "Kept") << name;
  }
  EXPECT_FALSE(files::Exists(folder_ / "Hot.tolva-journal")) << "rolled back when opened";
}

TEST_F(LibraryTest, LoadsRowsOfKnownTypesInQueryOrder) {
  const std::string lab = Lab("L1")->toJson().ToText(JsonNumberStyle::kG20);
  const std::string spectral = Spectral("S1")->toJson().ToText(JsonNumberStyle::kG20);
  WriteFile("Mixed.tolva",
            "insert into colors (id, name, data, type) values "
            "('1', 'S1', '" +
                spectral + "', 0), ('2', 'L1', '" + lab +
                "', 1), "
                "('3', 'X', '" +
                lab +
                "', 2), ('4', 'Bad', 'not json', 1), "
                "('5', 'Wrong', '" +
                spectral + "', 1)");
  auto mixed = SpotColorLibrary::GetLibrary("Mixed");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(Names(*mixed), "S1|L1");
  EXPECT_TRUE(std::dynamic_pointer_cast<cmSpectral>(mixed->Colors[0]));
  EXPECT_TRUE(std::dynamic_pointer_cast<CMLab>(mixed->Colors[1]));
}

TEST_F(LibraryTest, AFileWithoutColorsTableOpensEmpty) {
  sqlite::Database db(folder_ / "Bare.tolva");
  db.SetEncryptionKey(LibraryKey());
  ASSERT_TRUE(db.CreateFile());
  ASSERT_TRUE(db.ExecuteSQL("create table version (vers integer); insert into version values (1)"));
  auto bare = SpotColorLibrary::GetLibrary("Bare");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->Colors.empty());
  EXPECT_FALSE(bare->addColor(Lab("Red"), false)) << "the insert fails";
  EXPECT_TRUE(bare->Colors.empty());
}

TEST_F(LibraryTest, ARestartSeesExactlyWhatWasStored) {
  ASSERT_TRUE(SpotColorLibrary::addNew("Store"));
  auto store = SpotColorLibrary::GetLibrary("Store");
  ASSERT_TRUE(store->addColor(Lab("Red", 40, 60, 30), false));
  ASSERT_TRUE(store->addColor(Spectral("Grey"), false));
  ASSERT_TRUE(store->addColor(Lab("Blue"), false));
  ASSERT_TRUE(store->DeleteColorWithName("blue"));
  const std::string guid = store->Colors[0]->GUID;
  auto again = Restart("Store");
  ASSERT_TRUE(again);
  EXPECT_NE(again, store);
  EXPECT_EQ(Names(*again), "Red|Grey");
  EXPECT_EQ(again->Colors[0]->GUID, guid);
  EXPECT_EQ(std::dynamic_pointer_cast<CMLab>(again->Colors[0])->a(), 60);
}

TEST_F(LibraryTest, StoresUploadsUnderFreeNames) {
  ASSERT_TRUE(SpotColorLibrary::addNew("Source"));
  ASSERT_TRUE(SpotColorLibrary::GetLibrary("Source")->addColor(Lab("Red"), false));
  const std::string bytes = files::ReadFile(folder_ / "Source.tolva").value();
  auto first = SpotColorLibrary::StoreUploadedLibrary("Up", bytes);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name(), "Up");
  EXPECT_EQ(Names(*first), "Red");
  ASSERT_TRUE(files::CreateExclusive(folder_ / "up 2.TOLVA", "someone else's"));
  auto second = SpotColorLibrary::StoreUploadedLibrary("Up", bytes);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->name(), "Up 3");
  EXPECT_EQ(SpotColorLibrary::GetLibrary("up 3"), second) << "cached at once";
  EXPECT_EQ(files::ReadFile(folder_ / "up 2.TOLVA"), "someone else's");

  const auto before = FolderFiles();
  EXPECT_FALSE(SpotColorLibrary::StoreUploadedLibrary("Junk", "not a library"));
  EXPECT_FALSE(SpotColorLibrary::StoreUploadedLibrary("Plain", ""));
  EXPECT_EQ(FolderFiles(), before) << "no file or temporary file left behind";
  UseFaultyFileSystem();
  faulty_.FailNth(files::FaultInjectingFileSystem::Operation::kWrite, ".part", 1, true, ENOSPC);
  EXPECT_FALSE(SpotColorLibrary::StoreUploadedLibrary("Full", bytes));
  EXPECT_EQ(FolderFiles(), before);
}

// A library file from outside in write-ahead-log mode, uploaded or imported, is put in
// rollback-journal mode before it is placed: a colour added to it is in the file itself, with
// no "-wal" file beside it, while the library is open and after it is closed.
TEST_F(LibraryTest, FilesFromOutsideInWriteAheadLogModeComeInWithARollbackJournal) {
  const std::filesystem::path outside = temp_.path() / "Logged.tolva";
  {
    sqlite::Database db(outside);
    db.SetEncryptionKey(LibraryKey());
    ASSERT_TRUE(db.CreateFile());
    ASSERT_TRUE(db.ExecuteSQL(std::string(SpotColorLibrary::kVersionTableSql) +
                              "insert into version values (1);" +
                              std::string(SpotColorLibrary::kColorsTableSql)));
    ASSERT_TRUE(
        db.ExecuteSQL(R"(insert into colors (id, name, type, data) values ('g1', 'Red', 1, )"
                      R"('{"type":"lab","name":"Red","l":50,"a":1,"b":2}'))"));
    auto mode = db.SelectSQL("pragma journal_mode = WAL");
    ASSERT_TRUE(mode && !mode->AfterLastRow());
    ASSERT_EQ(mode->ColumnText(0), "wal");
  }
  const std::string bytes = files::ReadFile(outside).value();
  // The colour names and journal mode of a copy of a library's file alone.
  auto copy_alone = [&](const std::filesystem::path& file) {
    const std::filesystem::path copy = temp_.path() / "copy.tolva";
    files::RemoveFile(copy);
    EXPECT_TRUE(files::CopyToNewFile(file, copy));
    sqlite::Database db(copy);
    db.SetEncryptionKey(LibraryKey());
    EXPECT_TRUE(db.Connect());
    std::string seen;
    for (auto r = db.SelectSQL("select name from colors order by rowid"); r && !r->AfterLastRow();
         r->MoveNext()) {
      seen += r->ColumnText("name") + "|";
    }
    auto mode = db.SelectSQL("pragma journal_mode");
    return seen + (mode && !mode->AfterLastRow() ? mode->ColumnText(0) : "?");
  };
  const struct {
    const char* way;
    std::function<std::shared_ptr<SpotColorLibrary>()> place;
  } ways[] = {
      {"upload", [&] { return SpotColorLibrary::StoreUploadedLibrary("Uploaded", bytes); }},
      {"import", [&] { return SpotColorLibrary::ImportLibrary(outside); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    std::shared_ptr<SpotColorLibrary> library = way.place();
    ASSERT_TRUE(library && library->Live());
    const std::filesystem::path file = library->file();
    ASSERT_TRUE(library->addColor(Lab("Added"), false));
    EXPECT_FALSE(files::Exists(file.string() + "-wal"));
    EXPECT_EQ(copy_alone(file), "Red|Added|delete");
    library->disconnect();
    EXPECT_FALSE(files::Exists(file.string() + "-wal"));
    EXPECT_EQ(copy_alone(file), "Red|Added|delete");
  }
}

TEST_F(LibraryTest, ImportsLibraryFilesUnderFreeNames) {
  ASSERT_TRUE(SpotColorLibrary::addNew("Red"));
  ASSERT_TRUE(SpotColorLibrary::GetLibrary("Red")->addColor(Lab("Crimson"), false));
  files::TempFolder elsewhere("library_import");
  const auto source = elsewhere / "Red.tolva";
  ASSERT_TRUE(files::CopyToNewFile(folder_ / "Red.tolva", source));
  auto second = SpotColorLibrary::ImportLibrary(source);
  ASSERT_TRUE(second && second->Live());
  EXPECT_EQ(second->name(), "Red.tolva 2");
  EXPECT_EQ(Names(*second), "Crimson");
  EXPECT_EQ(SpotColorLibrary::ImportLibrary(source)->name(), "Red.tolva 3");

  const auto spaced = elsewhere / " RED.TOLVA ";
  ASSERT_TRUE(files::CopyToNewFile(source, spaced));
  files::TempFolder other("library_import");
  ASSERT_TRUE(files::CopyToNewFile(source, other / "Lime.tolva"));
  EXPECT_EQ(SpotColorLibrary::ImportLibrary(other / "Lime.tolva")->name(), "Lime");
  EXPECT_EQ(SpotColorLibrary::ImportLibrary(spaced)->name(), "RED.TOLVA 4");
  ASSERT_TRUE(files::CopyToNewFile(source, elsewhere / "Red.txt"));
  EXPECT_FALSE(SpotColorLibrary::ImportLibrary(elsewhere / "Red.txt"));
  EXPECT_FALSE(SpotColorLibrary::ImportLibrary(""));
}

TEST_F(LibraryTest, ImportsCxfFilesThroughTheReader) {
  files::TempFolder elsewhere("library_import");
  const auto cxf = elsewhere / "Colors.cxf";
  ASSERT_TRUE(files::CreateExclusive(cxf, "<cxf/>"));
  EXPECT_FALSE(SpotColorLibrary::ImportCXF(cxf)) << "a file without colours";
  SpotColorLibrary::SetCxfReader([](const std::filesystem::path&) {
    return std::vector<std::shared_ptr<CMColor>>{Spectral("Untitled"), nullptr, Lab("Untitled"),
                                                 Lab("Blue")};
  });
  auto library = SpotColorLibrary::ImportCXF(cxf);
  ASSERT_TRUE(library);
  EXPECT_EQ(library->name(), "Colors");
  EXPECT_EQ(Names(*library), "Untitled|Untitled 2|Blue");
  EXPECT_EQ(library->getColorWithName("untitled 2"), library->Colors[1]) << "found by name";
  EXPECT_EQ(SpotColorLibrary::GetLibrary("colors"), library);

  SpotColorLibrary::SetCxfReader(
      [](const std::filesystem::path&) { return std::vector<std::shared_ptr<CMColor>>{}; });
  const auto before = FolderFiles();
  EXPECT_FALSE(SpotColorLibrary::ImportCXF(cxf));
  EXPECT_EQ(FolderFiles(), before);
  ASSERT_TRUE(files::CreateExclusive(elsewhere / "Colors.xml", ""));
  EXPECT_FALSE(SpotColorLibrary::ImportCXF(elsewhere / "Colors.xml"));
}

TEST_F(LibraryTest, CxfImportsNeverMakeAnEmptyOrInvalidName) {
  files::TempFolder elsewhere("library_import");
  SpotColorLibrary::SetCxfReader([](const std::filesystem::path&) {
    return std::vector<std::shared_ptr<CMColor>>{Lab("Cafe\xCC\x81"), Lab("caf\xC3\xA9"),
                                                 Lab("a\xE2\x80\xAE"
                                                     "b"),
                                                 Lab("x\x01"), Lab("Blue")};
  });
  const auto nameless = elsewhere / ".cxf";
  ASSERT_TRUE(files::CreateExclusive(nameless, "<cxf/>"));
  EXPECT_FALSE(SpotColorLibrary::ImportCXF(nameless));
  EXPECT_TRUE(FolderFiles().empty());

  // The library and colour names are stored in NFC; names no client could give are skipped.
  const auto decomposed = elsewhere / "Cafe\xCC\x81.cxf";
  ASSERT_TRUE(files::CreateExclusive(decomposed, "<cxf/>"));
  auto library = SpotColorLibrary::ImportCXF(decomposed);
  ASSERT_TRUE(library);
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"Caf\xC3\xA9.tolva"});
  EXPECT_EQ(Names(*library), "Caf\xC3\xA9|caf\xC3\xA9 2|Blue")
      << "the second matches the first and is numbered";
  // After a restart every stored colour is found and deleted by either form of its name.
  library.reset();
  auto reopened = Restart("CAFE\xCC\x81");
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->DeleteColorWithName("cafe\xCC\x81"));
  EXPECT_TRUE(reopened->DeleteColorWithName("CAF\xC3\x89 2"));
  EXPECT_EQ(Names(*reopened), "Blue");
}

// Requests that open the same library at once, yielding the baton while its colours load, end
// with one cached object, its file read once: a second reading beside the first, which is cached
// meanwhile and may commit a change, could find the file locked and fail the change or itself.
TEST_F(LibraryTest, ConcurrentLookupsCacheOneObject) {
  std::string values;
  const std::string lab = Lab("C")->toJson().ToText(JsonNumberStyle::kG20);
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) values += ',';
    values += "('" + std::to_string(i) + "', 'C" + std::to_string(i) + "', '" + lab + "', 1)";
  }
  WriteFile("Big.tolva", "insert into colors (id, name, data, type) values " + values);
  std::vector<std::shared_ptr<SpotColorLibrary>> found(4);
  const uint64_t openings = SpotColorLibrary::CacheOpeningsForTesting();
  {
    BatonReleaser let_the_requests_run;
    std::vector<std::thread> threads;
    for (size_t t = 0; t < found.size(); ++t) {
      threads.emplace_back([&found, t] {
        BatonHolder baton;
        found[t] = SpotColorLibrary::GetLibrary("big");
      });
    }
    for (auto& thread : threads) thread.join();
  }
  for (const auto& library : found) EXPECT_EQ(library, found[0]);
  EXPECT_EQ(SpotColorLibrary::loaded().size(), 1u);
  EXPECT_EQ(found[0]->Colors.size(), 3000u);
  EXPECT_EQ(SpotColorLibrary::CacheOpeningsForTesting() - openings, 1u);
}

}  // namespace
}  // namespace tolvane
