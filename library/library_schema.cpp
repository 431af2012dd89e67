// What a library file from outside must be before it is placed: the schema check
// (SpotColorLibrary::SchemaProblem) and the rollback journal (ToRollbackJournal).

#include <string>
#include <string_view>
#include <vector>

#include "library/library_files.h"
#include "library/spot_color_library.h"
#include "platform/sqlite/sqlite.h"
#include "platform/text/text.h"

namespace tolvane {
namespace {

// The tokens of a CREATE statement, so that statements differing only in letter case, blanks
// and identifier quotes compare equal: runs of letters, digits and underscores in lower case,
// and each other character on its own.
std::vector<std::string> SqlTokens(std::string_view sql) {
  std::vector<std::string> tokens;
  bool in_word = false;
  for (const char c : sql) {
    const bool word_character =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (word_character) {
      if (!in_word) tokens.emplace_back();
      tokens.back().push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '"' && c != '`' &&
               c != '[' && c != ']' && c != ';') {
      tokens.emplace_back(1, c);
    }
    in_word = word_character;
  }
  return tokens;
}

// Opens a library file from outside as the checks read it: with the library key, defensively;
// what kept it from opening, or "".
std::string OpenFromOutside(sqlite::Database& db) {
  db.SetEncryptionKey(LibraryKey());
  db.SetDefensive(true);
  if (!db.Connect()) return "it does not open as a library file: " + db.ErrorMessage();
  return std::string();
}

}  // namespace

std::string SpotColorLibrary::SchemaProblem(const std::filesystem::path& file,
                                            files::FileSystem& fs) {
  struct Expected {
    std::string_view name;
    std::string_view sql;
    bool seen = false;
  } tables[] = {{"version", kVersionTableSql}, {"colors", kColorsTableSql}};
  sqlite::Database db(file, fs);
  if (std::string problem = OpenFromOutside(db); !problem.empty()) return problem;
  std::unique_ptr<sqlite::RowSet> schema =
      db.SelectSQL("select type, name, sql from sqlite_master");
  if (!schema) return "its schema cannot be read: " + db.ErrorMessage();
  for (; !schema->AfterLastRow(); schema->MoveNext()) {
    const std::string type = schema->ColumnText("type");
    const std::string name = schema->ColumnText("name");
    Expected* table = nullptr;
    for (Expected& candidate : tables) {
      if (type == "table" && text::EqualsIgnoreCase(name, candidate.name)) table = &candidate;
    }
    if (table == nullptr) return "it holds the " + type + " \"" + name + "\"";
    if (SqlTokens(schema->ColumnText("sql")) != SqlTokens(table->sql))
      return "its table \"" + name + "\" is not made as the server makes it";
    table->seen = true;
  }
  for (const Expected& table : tables) {
    if (!table.seen) return "it has no table \"" + std::string(table.name) + "\"";
  }
  return std::string();
}

std::string SpotColorLibrary::ToRollbackJournal(const std::filesystem::path& file,
                                                files::FileSystem& fs) {
  sqlite::Database db(file, fs);
  if (std::string problem = OpenFromOutside(db); !problem.empty()) return problem;
  // A file in write-ahead-log mode is folded into the file itself and changed back for good.
  std::unique_ptr<sqlite::RowSet> mode = db.SelectSQL("pragma journal_mode = DELETE");
  if (!mode || mode->AfterLastRow()) return "its journal mode cannot be set: " + db.ErrorMessage();
  if (const std::string now = mode->ColumnText(0); !text::EqualsIgnoreCase(now, "delete"))
    return "it stays in journal mode \"" + now + "\"";
  return std::string();
}

}  // namespace tolvane
