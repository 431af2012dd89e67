// A SQLite connection with an error state, prepared statements and row sets, over SQLCipher.
//
// Every operation records the outcome of its last call in the connection's error state
// (Error(), ErrorMessage()) instead of raising, as callers of the system expect: prepare, bind
// (positions count from 0), execute, check the error state, commit. A commit or rollback that
// finds no transaction reports SQLite's own message, which contains "no transaction is active".
// Preparing a statement whose text SQLite refuses and binding to a missing position raise
// DatabaseError, because they are programming errors rather than outcomes.
//
// Row sets are read whole when the query runs, so no statement stays open on the connection
// while the caller loops over rows and yields the baton.
//
// Database and Statement: runs under the baton (one connection is shared by many requests).
// RowSet: distinct objects: safe; shared objects: unsafe.
#ifndef TOLVANE_PLATFORM_SQLITE_SQLITE_H_
#define TOLVANE_PLATFORM_SQLITE_SQLITE_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/files/file_system.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tolvane::sqlite {

class Statement;

// One value of a result row.
using Value = std::variant<std::monostate, int64_t, double, std::string>;

class RowSet {
 public:
  RowSet(std::vector<std::string> columns, std::vector<std::vector<Value>> rows);

  bool AfterLastRow() const { return position_ >= rows_.size(); }
  void MoveNext() {
    if (position_ < rows_.size()) ++position_;
  }
  size_t RowCount() const { return rows_.size(); }

  // The index of a column by name (ASCII letters compared ignoring case), or -1.
  int ColumnIndex(std::string_view name) const;

  // Values of the current row. Raise OutOfBoundsError past the last row or for an unknown
  // column (KeyNotFoundError by name).
  const Value& Column(int index) const;
  const Value& Column(std::string_view name) const;
  bool IsNull(std::string_view name) const;
  // NULL reads as "", numbers as their decimal text.
  std::string ColumnText(std::string_view name) const;
  std::string ColumnText(int index) const;
  // NULL reads as 0, text by its leading decimal integer, a Double cut toward zero.
  int64_t ColumnInteger(std::string_view name) const;
  int64_t ColumnInteger(int index) const;

 private:
  std::vector<std::string> columns_;
  std::vector<std::vector<Value>> rows_;
  size_t position_ = 0;
};

class Database {
 public:
  // A connection object set to a file; nothing is opened yet. The file is created through `fs`;
  // any other file system than the machine's own also carries SQLite's own reads and writes
  // (file_system_vfs.h).
  explicit Database(std::filesystem::path file,
                    files::FileSystem& fs = files::FileSystem::Default());
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // The key used by Connect, or applied to a new file right after CreateFile: either a
  // passphrase, or a raw 32-byte key (RawKey) that skips the cipher's own key derivation.
  // Empty: no encryption.
  void SetEncryptionKey(std::string key) { key_ = std::move(key); }
  // The key text SQLCipher reads as raw key bytes: x'<64 hexadecimal digits>'.
  static std::string RawKey(std::string_view key_bytes);

  // With `on`, the next Connect or CreateFile opens the file as data from outside, whose
  // schema runs nothing: triggers never fire, extensions never load, and a statement that
  // would read or write anything on behalf of a view or trigger of the file is refused as not
  // authorised when it is prepared. (This SQLite predates SQLITE_DBCONFIG_DEFENSIVE and
  // trusted_schema; these are its means to the same end.) Statements of the caller's own run
  // as before. Off by default.
  void SetDefensive(bool on) { defensive_ = on; }
  // How long the next Connect or CreateFile, and the connection's statements after it, wait
  // for another connection's lock on the file before failing as busy. 0 (the default): not at
  // all.
  void SetBusyTimeout(int milliseconds) { busy_timeout_ms_ = milliseconds; }

  // Opens the existing file with the key and reads its schema, so a wrong key, a plain file
  // opened with a key, or a file that is not a database fails here. False with the error state.
  bool Connect();
  // Creates the file exclusively (an existing file is never touched), opens it and applies the
  // key. False with the error state.
  bool CreateFile();
  bool IsConnected() const { return db_ != nullptr; }
  // Closes the connection; harmless when it is not open.
  void Close();

  // Error state of the last operation.
  bool Error() const { return error_code_ != 0; }
  const std::string& ErrorMessage() const { return error_message_; }
  // Whether the last operation failed for the file's sake rather than its statement's: a full
  // disk, an I/O error, a file that is read-only, locked, damaged or no database.
  bool FileRefused() const;
  // Whether the last failure found no database under the key: a file that is no database, or
  // one made with another key.
  bool NotADatabase() const;

  // Runs one or more statements without results.
  bool ExecuteSQL(std::string_view sql);
  // Runs a query; nullptr with the error state on failure.
  std::unique_ptr<RowSet> SelectSQL(std::string_view sql);
  // Prepares one statement. Raises DatabaseError when SQLite refuses the text or no connection
  // is open (the error state is set as well).
  std::unique_ptr<Statement> Prepare(std::string_view sql);

  bool BeginTransaction() { return ExecuteSQL("BEGIN TRANSACTION"); }
  bool Commit() { return ExecuteSQL("COMMIT"); }
  bool Rollback() { return ExecuteSQL("ROLLBACK"); }
  // Whether a transaction is open on the connection.
  bool InTransaction() const;

  // Names of the tables in the schema; nullopt with the error state on failure.
  std::optional<std::vector<std::string>> TableNames();

  int64_t LastInsertRowId() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int Changes() const;

 private:
  friend class Statement;
  bool Open(int flags);
  void SetError(int code, std::string message);
  void SetErrorFromConnection(int code);
  void ClearError() { SetError(0, std::string()); }
  std::unique_ptr<RowSet> Collect(sqlite3_stmt* stmt);

  std::filesystem::path file_;
  files::FileSystem* fs_;
  std::string key_;
  bool defensive_ = false;
  int busy_timeout_ms_ = 0;
  sqlite3* db_ = nullptr;
  int error_code_ = 0;
  std::string error_message_;
};

// A prepared statement; the Database must outlive it.
class Statement {
 public:
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Bind at `position`, counted from 0 (SQLite parameter position + 1). Raise DatabaseError for
  // a position the statement does not have.
  void BindText(int position, std::string_view text);
  void BindInteger(int position, int64_t value);
  void BindNull(int position);

  // Runs the statement to its end; false with the connection's error state.
  bool Execute();
  // Runs a query; nullptr with the connection's error state on failure.
  std::unique_ptr<RowSet> Select();

  // Runs a query a row at a time, for callers that hold the connection to themselves while they
  // loop: true with the next row; false at the end (no error) or with the connection's error
  // state. The end resets the statement.
  bool NextRow();
  // A value of the current row as RowSet's ColumnText and ColumnInteger read it. Text is not
  // copied: the view is valid until the next NextRow (`scratch` holds the text of a number).
  std::string_view ColumnText(int index, std::string& scratch) const;
  int64_t ColumnInteger(int index) const;

 private:
  friend class Database;
  Statement(Database* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void CheckBind(int rc, int position);

  Database* db_;
  sqlite3_stmt* stmt_;
};

}  // namespace tolvane::sqlite

#endif  // TOLVANE_PLATFORM_SQLITE_SQLITE_H_
