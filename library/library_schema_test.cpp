// The schema check of library files from outside, and what an upload that fails it leaves.
#include <gtest/gtest.h>

#include <string>

#include "library/library_test_fixture.h"

namespace tolvane {
namespace {

constexpr char kVersion[] = "create table version (vers integer); insert into version values (1);";
constexpr char kColors[] =
    "create table colors (rowid integer primary key, id text, name text, data text, type "
    "integer);";

class LibrarySchemaTest : public LibraryTest {
 protected:
  // A file of `sql` alone, under the library key, as another program could write it.
  std::filesystem::path Write(const std::string& file_name, const std::string& sql,
                              const std::string& key = LibraryKey()) {
    const std::filesystem::path file = temp_.path() / file_name;
    sqlite::Database db(file);
    db.SetEncryptionKey(key);
    EXPECT_TRUE(db.CreateFile());
    EXPECT_TRUE(db.ExecuteSQL(sql)) << db.ErrorMessage();
    return file;
  }
};

// Expected: "" for the schema the server makes, spelt as other programs may spell it; else the
// first thing that differs. The server's files have no index, so any index is one too many.
TEST_F(LibrarySchemaTest, OnlyTheServersOwnTablesPass) {
  const std::string both = std::string(kVersion) + kColors;
  struct Case {
    std::string sql;
    std::string problem;  // "" or the start of the answer
  } cases[] = {
      {both, ""},
      {"CREATE TABLE \"version\" ( vers INTEGER ); CREATE TABLE [colors] ( rowid INTEGER PRIMARY "
       "KEY,id TEXT,name TEXT,data TEXT,type INTEGER )",
       ""},
      {both + "create trigger spy after insert on colors begin delete from colors; end;",
       "it holds the trigger \"spy\""},
      {both + "create view everything as select * from colors;",
       "it holds the view \"everything\""},
      {both + "create table notes (text text);", "it holds the table \"notes\""},
      {both + "create index by_name on colors (name);", "it holds the index \"by_name\""},
      {std::string(kVersion) +
           "create table colors (rowid integer primary key, id text, name text, data text);",
       "its table \"colors\" is not made as the server makes it"},
      {std::string(kVersion) +
           "create table colors (rowid integer primary key, id text, name text, data text, type "
           "integer, extra text);",
       "its table \"colors\" is not made as the server makes it"},
      {std::string(kVersion) +
           "create table colors (rowid integer primary key, id text, name text check "
           "(length(name) < 9), data text, type integer);",
       "its table \"colors\" is not made as the server makes it"},
      {std::string(kVersion) +
           "create table colors (rowid integer primary key, id text, name text, data text "
           "default (randomblob(9)), type integer);",
       "its table \"colors\" is not made as the server makes it"},
      {"create table version (vers text);" + std::string(kColors),
       "its table \"version\" is not made as the server makes it"},
      {kColors, "it has no table \"version\""},
      {kVersion, "it has no table \"colors\""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].sql);
    const std::string problem = SpotColorLibrary::SchemaProblem(
        Write("case" + std::to_string(i) + ".tolva", cases[i].sql), SpotColorLibrary::Files());
    if (cases[i].problem.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_TRUE(problem.starts_with(cases[i].problem)) << problem;
    }
  }
  ASSERT_TRUE(NewLibrary("Made"));
  EXPECT_EQ(SpotColorLibrary::SchemaProblem(folder_ / "Made.tolva", SpotColorLibrary::Files()), "");
  EXPECT_TRUE(SpotColorLibrary::SchemaProblem(Write("other key.tolva", both, "another key"),
                                              SpotColorLibrary::Files())
                  .starts_with("it does not open as a library file"));
}

// An upload whose schema is not the server's is refused before it is placed: nothing is left
// in the folder, the failure says why, and the same tables without the extra pass.
TEST_F(LibrarySchemaTest, UploadsWithAnotherSchemaAreRefusedWhole) {
  const std::string both = std::string(kVersion) + kColors +
                           "insert into colors (id, name, type, data) values ('g', 'Red', 1, "
                           "'{\"type\":\"lab\",\"name\":\"Red\",\"l\":50,\"a\":1,\"b\":2}');";
  const std::string extras[] = {
      "create trigger spy after insert on colors begin delete from colors; end;",
      "create view endless as with recursive n(i) as (select 1 union all select i + 1 from n) "
      "select i from n;",
      "create table notes (text text);",
      "create index by_name on colors (name);",
  };
  const auto before = FolderFiles();
  for (const std::string& extra : extras) {
    SCOPED_TRACE(extra);
    const std::string bytes = files::ReadFile(Write("up.tolva", both + extra)).value();
    std::filesystem::remove(temp_.path() / "up.tolva");
    std::string failure;
    EXPECT_EQ(SpotColorLibrary::StoreUploadedLibrary("Up", bytes, &failure), nullptr);
    EXPECT_TRUE(failure.starts_with("the upload is no library file: it holds the")) << failure;
    EXPECT_EQ(FolderFiles(), before);
    EXPECT_EQ(SpotColorLibrary::GetLibrary("Up"), nullptr);
  }
  const std::string bytes = files::ReadFile(Write("up.tolva", both)).value();
  std::shared_ptr<SpotColorLibrary> up = SpotColorLibrary::StoreUploadedLibrary("Up", bytes);
  ASSERT_TRUE(up);
  EXPECT_EQ(Names(*up), "Red");
}

// A library file placed in the folder by hand is opened defensively: its trigger does not
// delete what a client adds, and a view in place of the colour table is not read.
TEST_F(LibrarySchemaTest, AFilePlacedByHandRunsNothingOfItsOwn) {
  WriteFile("Spy.tolva",
            "create trigger spy after insert on colors begin delete from colors; end;");
  std::shared_ptr<SpotColorLibrary> spy = SpotColorLibrary::GetLibrary("Spy");
  ASSERT_TRUE(spy);
  EXPECT_TRUE(spy->addColor(Lab("Red"), false));
  EXPECT_EQ(Rows("Spy").size(), 1u);
  EXPECT_EQ(Names(*Restart("Spy")), "Red");

  {
    sqlite::Database db(folder_ / "Endless.tolva");
    db.SetEncryptionKey(LibraryKey());
    ASSERT_TRUE(db.CreateFile());
    ASSERT_TRUE(db.ExecuteSQL(
        std::string(kVersion) +
        "create view colors as with recursive n(i) as (select 1 union all select i + 1 from n) "
        "select i as data, 1 as type from n;"));
  }
  std::shared_ptr<SpotColorLibrary> endless = SpotColorLibrary::GetLibrary("Endless");
  ASSERT_TRUE(endless);
  EXPECT_TRUE(endless->Colors.empty());
}

}  // namespace
}  // namespace tolvane
