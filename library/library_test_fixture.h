// Test helpers of the library store: colour records and a fixture with its own shared data
// folder and an empty store. For *_test.cpp files only.
#ifndef TOLVANE_LIBRARY_LIBRARY_TEST_FIXTURE_H_
#define TOLVANE_LIBRARY_LIBRARY_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "colour/cm_lab.h"
#include "colour/cm_spectral.h"
#include "library/library_files.h"
#include "library/spot_color_library.h"
#include "platform/files/fault_injecting_file_system.h"
#include "platform/files/files.h"
#include "platform/files/temp_folder.h"
#include "platform/threads/baton.h"

namespace tolvane {

inline std::shared_ptr<CMLab> Lab(std::string_view name, double L = 50, double a = 1,
                                  double b = -2) {
  auto lab = std::make_shared<CMLab>(L, a, b, "D50", "2");
  lab->name = std::string(name);
  return lab;
}

inline std::shared_ptr<cmSpectral> Spectral(std::string_view name, double reflectance = 0.5) {
  auto spectral = std::make_shared<cmSpectral>(
      std::vector<double>(cmSpectral::kSpectrumSize, reflectance), "M1");
  spectral->name = std::string(name);
  return spectral;
}

// Every test gets its own shared data folder and an empty store.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TOLVANE_SHARED_DATA", temp_.path().c_str(), 1);
    SpotColorLibrary::ResetForTesting();
    SpotColorLibrary::Init("Tolvane Server", *fs_);
    folder_ = SpotColorLibrary::LibraryFolder();
  }
  // From here on (restarts included) the store works through faulty_.
  void UseFaultyFileSystem() {
    fs_ = &faulty_;
    SpotColorLibrary::Init("Tolvane Server", *fs_);
  }
  void TearDown() override {
    SpotColorLibrary::ResetForTesting();
    ::unsetenv("TOLVANE_SHARED_DATA");
  }

  // What a restart of the server sees: an empty cache, then the library opened from its file.
  std::shared_ptr<SpotColorLibrary> Restart(std::string_view name) {
    SpotColorLibrary::ResetForTesting();
    SpotColorLibrary::Init("Tolvane Server", *fs_);
    return SpotColorLibrary::GetLibrary(name);
  }
  // A library file written the way another program (or another key) would write it.
  void WriteFile(std::string_view file_name, std::string_view sql,
                 const std::string& key = LibraryKey()) {
    sqlite::Database db(folder_ / file_name);
    db.SetEncryptionKey(key);
    ASSERT_TRUE(db.CreateFile());
    ASSERT_TRUE(db.ExecuteSQL(
        "create table version (vers integer); insert into version values (1), (1);"
        "create table colors (rowid integer primary key, id text, name text, data text, type "
        "integer);"));
    if (!sql.empty()) {
      ASSERT_TRUE(db.ExecuteSQL(sql)) << db.ErrorMessage();
    }
  }
  // A new, empty library, opened into the cache.
  std::shared_ptr<SpotColorLibrary> NewLibrary(std::string_view name) {
    EXPECT_TRUE(SpotColorLibrary::addNew(name));
    return SpotColorLibrary::GetLibrary(name);
  }
  // Another connection to a library's file, as another program would open it.
  std::unique_ptr<sqlite::Database> SecondConnection(std::string_view library_name) {
    auto db = std::make_unique<sqlite::Database>(folder_ / LibraryFileName(library_name));
    db->SetEncryptionKey(LibraryKey());
    EXPECT_TRUE(db->Connect());
    return db;
  }
  // The (name, id, type, data) of the rows of a library file, read through a second connection.
  struct Row {
    std::string id, name, data;
    int64_t type;
  };
  std::vector<Row> Rows(std::string_view library_name) {
    std::unique_ptr<sqlite::Database> db = SecondConnection(library_name);
    std::vector<Row> rows;
    for (auto r = db->SelectSQL("select * from colors order by rowid"); r && !r->AfterLastRow();
         r->MoveNext()) {
      rows.push_back({r->ColumnText("id"), r->ColumnText("name"), r->ColumnText("data"),
                      r->ColumnInteger("type")});
    }
    return rows;
  }
  static std::string Names(const SpotColorLibrary& library) {
    std::string out;
    for (const auto& color : library.Colors) {
      if (!out.empty()) out += '|';
      out += color->name;
    }
    return out;
  }
  std::vector<std::string> FolderFiles() {
    auto names = files::ListFolder(folder_);
    std::sort(names.begin(), names.end());
    return names;
  }

  // The store runs under the baton; tests that start threads let it go while they wait.
  BatonHolder hold_;
  files::TempFolder temp_{"library_test"};
  std::filesystem::path folder_;
  files::FaultInjectingFileSystem faulty_;
  files::FileSystem* fs_ = &files::FileSystem::Default();
};

}  // namespace tolvane

#endif  // TOLVANE_LIBRARY_LIBRARY_TEST_FIXTURE_H_
