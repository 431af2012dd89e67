#include "server/account_reader.h"

#include "foundation/server_common.h"
#include "foundation/server_database.h"
#include "platform/errors/errors.h"
#include "platform/files/files.h"

namespace tolvane {

void AccountReader::Open(const std::filesystem::path& file) {
  MutexLock lock(&mu_);
  file_ = file;
  db_.reset();
}

AccountRow AccountReader::RowOf(const sqlite::RowSet& rows) {
  return {ColumnText(rows, "Login"), rows.ColumnInteger("Admin") != 0, ColumnText(rows, "HashSeed"),
          ColumnText(rows, "PasswordHash")};
}

sqlite::Database* AccountReader::Connection() {
  if (file_.empty()) return nullptr;
  if (!db_) {
    // Made by the opening of the shared connection; never created here.
    if (!files::Exists(file_)) return nullptr;
    auto db = std::make_unique<sqlite::Database>(file_);
    if (!db->Connect()) return nullptr;
    db_ = std::move(db);
  }
  return db_.get();
}

std::optional<AccountReader::Answer> AccountReader::Find(const std::string& user) {
  MutexLock lock(&mu_);
  try {
    sqlite::Database* db = Connection();
    if (db == nullptr) return std::nullopt;
    auto statement = db->Prepare(kLoginAccountQuery);
    BindText(*statement, 0, user);
    std::unique_ptr<sqlite::RowSet> rows = statement->Select();
    if (db->Error() || !rows || rows->AfterLastRow()) {
      db_.reset();  // opened again by the next query
      return std::nullopt;
    }
    Answer answer;
    answer.found = rows->ColumnInteger("Found") != 0;
    answer.row = RowOf(*rows);
    return answer;
  } catch (const std::exception&) {
    db_.reset();
    return std::nullopt;
  }
}

std::optional<std::string> AccountReader::PasswordDigests() {
  MutexLock lock(&mu_);
  try {
    sqlite::Database* db = Connection();
    if (db == nullptr) return std::nullopt;
    std::unique_ptr<sqlite::RowSet> rows =
        db->SelectSQL("SELECT `RowID`, `PasswordHash`, `Disabled`, `Deleted`, `Admin` FROM `Users`");
    if (!rows || db->Error()) {
      db_.reset();
      return std::nullopt;
    }
    std::string digests;
    for (; !rows->AfterLastRow(); rows->MoveNext()) {
      digests += std::to_string(rows->ColumnInteger(0));
      digests += ':';
      for (int column = 1; column <= 4; ++column) {
        digests += ColumnText(*rows, column);
        digests += ':';
      }
      digests += '\n';
    }
    return digests;
  } catch (const std::exception&) {
    db_.reset();
    return std::nullopt;
  }
}

}  // namespace tolvane
