/*
 * Wraps a SQLite (SQLCipher) connection so that each call records its outcome in the Database's
 * error state, and turns query results into RowSet objects that hold every value in memory. Open
 * is the single path to a live handle: Connect and CreateFile call it, and it applies the key, the
 * defensive settings and the busy timeout before reading the schema once. SelectSQL and
 * Statement::Select both go through Collect, which steps a statement to its end and then resets
 * it, while Statement::NextRow steps one row at a time. A Statement keeps a pointer to its
 * Database and, as a friend, writes its outcomes into that Database's error state.
 */
#include "platform/sqlite/sqlite.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/sqlite/file_system_vfs.h"

namespace tolvane::sqlite {
namespace {

// Set before the first connection opens. SQLite otherwise counts every allocation of every
// connection under one process-wide lock, on which readers on many threads (logins most)
// queued; nothing here reads the counts.
[[maybe_unused]] const int kNoAllocationCounts = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

// Only the letters A to Z are folded, so "B" equals "b" while every other byte, non-ASCII ones
// included, must match exactly; strings of different lengths never match.
bool AsciiEqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Text comes back unchanged, an integer in decimal, and a NULL as the empty string. "%.17g" prints
// enough significant digits for the text to read back as the same double, so 0.1 becomes
// "0.10000000000000001".
std::string ValueText(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", *d);
    return buffer;
  }
  return std::string();
}

// An integer passes through and a double is cut toward zero, so -2.5 gives -2 and 1e300 gives the
// int64 maximum. Text gives its leading decimal integer as strtoll reads it, so "7 days" gives 7
// and text with no leading digits gives 0; NULL gives 0.
int64_t ValueInteger(const Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) {
    // A real beyond a 64-bit integer's range has no conversion (undefined behaviour): it is
    // clamped to the range, as SQLite does, and one that is not a number gives 0.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (std::isnan(*d)) return 0;
    if (*d >= kTwoTo63) return std::numeric_limits<int64_t>::max();
    if (*d < -kTwoTo63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(*d);
  }
  if (const auto* s = std::get_if<std::string>(&v)) return std::strtoll(s->c_str(), nullptr, 10);
  return 0;
}

}  // namespace

// --- RowSet

RowSet::RowSet(std::vector<std::string> columns, std::vector<std::vector<Value>> rows)
    : columns_(std::move(columns)), rows_(std::move(rows)) {}

// The first column with a matching name wins, so for "SELECT a, a" the name "a" always gives index
// 0.
int RowSet::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (AsciiEqualsIgnoreCase(columns_[i], name)) return static_cast<int>(i);
  return -1;
}

// The row is checked before the column, so past the last row even an invalid index reports "No
// current row".
const Value& RowSet::Column(int index) const {
  if (AfterLastRow()) throw OutOfBoundsError("No current row");
  if (index < 0 || static_cast<size_t>(index) >= columns_.size())
    throw OutOfBoundsError("No column " + std::to_string(index));
  return rows_[position_][static_cast<size_t>(index)];
}

// An unknown name raises KeyNotFoundError here; a known name then goes through the index checks,
// which raise OutOfBoundsError after the last row.
const Value& RowSet::Column(std::string_view name) const {
  int index = ColumnIndex(name);
  if (index < 0) throw KeyNotFoundError("No column " + std::string(name));
  return Column(index);
}

// A NULL is the monostate alternative that Collect stores for SQLITE_NULL.
bool RowSet::IsNull(std::string_view name) const {
  return std::holds_alternative<std::monostate>(Column(name));
}
std::string RowSet::ColumnText(std::string_view name) const { return ValueText(Column(name)); }
std::string RowSet::ColumnText(int index) const { return ValueText(Column(index)); }
int64_t RowSet::ColumnInteger(std::string_view name) const { return ValueInteger(Column(name)); }
int64_t RowSet::ColumnInteger(int index) const { return ValueInteger(Column(index)); }

// --- Database

Database::Database(std::filesystem::path file, files::FileSystem& fs)
    : file_(std::move(file)), fs_(&fs) {}

// A Database going out of scope releases its handle without any call to Close.
Database::~Database() { Close(); }

// Each byte becomes two uppercase hexadecimal digits, high nibble first, inside x'...', so the
// bytes 0x1F and 0xA0 give x'1FA0'. Any length is accepted; 32 bytes give the 64 digits SQLCipher
// reads as a raw key.
std::string Database::RawKey(std::string_view key_bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "x'";
  for (unsigned char c : key_bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  out += "'";
  return out;
}

namespace {

// The authorizer of a defensive connection: SQLite names the innermost view or trigger on whose
// behalf an access is made, and none is allowed.
int RefuseSchemaCode(void*, int, const char*, const char*, const char*, const char* view) {
  // Returning SQLITE_DENY makes preparing fail with a "not authorized" error, so a query through
  // any view or trigger is refused before it runs. The caller's own direct accesses pass a null
  // view and are allowed.
  return view != nullptr ? SQLITE_DENY : SQLITE_OK;
}

}  // namespace

// Every operation ends by calling this or ClearError, so the state always reflects the most recent
// call; a code of 0 means success.
void Database::SetError(int code, std::string message) {
  error_code_ = code;
  error_message_ = std::move(message);
}

// With no connection open there is no per-connection message, so SQLite's generic text for the
// code is used.
void Database::SetErrorFromConnection(int code) {
  SetError(code, db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
}

bool Database::Open(int flags) {
  Close();
  sqlite3* db = nullptr;
  // A null VFS name makes SQLite use its default VFS, so only a file system other than the
  // machine's own routes SQLite's I/O through VfsFor.
  const char* vfs = fs_ == &files::FileSystem::Default() ? nullptr : VfsFor(*fs_);
  int rc = sqlite3_open_v2(file_.c_str(), &db, flags, vfs);
  // Even a failed open may hand back a handle that carries the message; it is read first and then
  // closed, and closing a null handle does nothing.
  if (rc != SQLITE_OK) {
    SetError(rc, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return false;
  }
  // The key goes on before any statement touches the file; an empty key leaves the file
  // unencrypted.
  if (!key_.empty()) {
    rc = sqlite3_key(db, key_.data(), static_cast<int>(key_.size()));
    if (rc != SQLITE_OK) {
      SetError(rc, sqlite3_errmsg(db));
      sqlite3_close(db);
      return false;
    }
  }
  // These settings go on before db_ is set and before the schema read, so no statement on the
  // connection ever runs without them.
  if (defensive_) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_set_authorizer(db, RefuseSchemaCode, nullptr);
  }
  // A timeout of 0 or below installs no busy handler, so a locked file fails at once with
  // SQLITE_BUSY.
  if (busy_timeout_ms_ > 0) sqlite3_busy_timeout(db, busy_timeout_ms_);
  // db_ is set before the check so that SetErrorFromConnection reads this handle's own message.
  db_ = db;
  // Reading the schema is the first access that needs the right key; do it now so a wrong key
  // or a file that is no database fails the opening rather than the first real read.
  rc = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    SetErrorFromConnection(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  ClearError();
  return true;
}

bool Database::Connect() {
  // Open passes no SQLITE_OPEN_CREATE, so a missing file is never created; checking first gives a
  // plain message with SQLITE_CANTOPEN, which FileRefused counts.
  if (!files::Exists(file_)) {
    SetError(SQLITE_CANTOPEN, "The database file does not exist");
    return false;
  }
  return Open(SQLITE_OPEN_READWRITE);
}

bool Database::CreateFile() {
  // The file is created empty and exclusively through fs_, and SQLite treats a zero-length file as
  // a new database. That is why Open needs no create flag here, and why the key applies to the
  // fresh file.
  if (!files::CreateExclusive(*fs_, file_, std::string_view())) {
    // The existence check only picks the message; both failures keep the code SQLITE_CANTOPEN.
    SetError(SQLITE_CANTOPEN, files::Exists(file_) ? "The database file exists already"
                                                   : "The database file cannot be created");
    return false;
  }
  return Open(SQLITE_OPEN_READWRITE);
}

void Database::Close() {
  if (db_ != nullptr) {
    // sqlite3_close_v2 does not fail while statements are still unfinalized; the handle is
    // released when the last of them is finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

// Unlike SelectSQL and Prepare, sqlite3_exec runs every statement in the text, so "CREATE TABLE
// ...; INSERT ..." works here.
bool Database::ExecuteSQL(std::string_view sql) {
  if (db_ == nullptr) {
    SetError(SQLITE_MISUSE, "The database is not connected");
    return false;
  }
  // The copy supplies the terminating NUL that sqlite3_exec needs and a string_view does not
  // guarantee.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // The message sqlite3_exec allocates is preferred and then freed with sqlite3_free, which
    // accepts null.
    SetError(rc, message != nullptr ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return false;
  }
  ClearError();
  return true;
}

// Column names are taken before stepping, so an empty result still reports its columns.
std::unique_ptr<RowSet> Database::Collect(sqlite3_stmt* stmt) {
  int count = sqlite3_column_count(stmt);
  std::vector<std::string> columns;
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    columns.emplace_back(name != nullptr ? name : "");
  }
  std::vector<std::vector<Value>> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<Value> row;
    row.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
          row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
          break;
        case SQLITE_FLOAT:
          row.emplace_back(sqlite3_column_double(stmt, i));
          break;
        case SQLITE_NULL:
          row.emplace_back(std::monostate());
          break;
        // TEXT and BLOB both arrive here and are copied by their byte length, so embedded zero
        // bytes survive.
        default: {
          const void* data = sqlite3_column_blob(stmt, i);
          int size = sqlite3_column_bytes(stmt, i);
          row.emplace_back(std::string(static_cast<const char*>(data), static_cast<size_t>(size)));
        }
      }
    }
    rows.push_back(std::move(row));
  }
  // An error part way through discards the rows read so far. The statement is reset on either path
  // so that a Statement can run it again.
  if (rc != SQLITE_DONE) {
    SetErrorFromConnection(rc);
    sqlite3_reset(stmt);
    return nullptr;
  }
  sqlite3_reset(stmt);
  ClearError();
  return std::make_unique<RowSet>(std::move(columns), std::move(rows));
}

std::unique_ptr<RowSet> Database::SelectSQL(std::string_view sql) {
  if (db_ == nullptr) {
    SetError(SQLITE_MISUSE, "The database is not connected");
    return nullptr;
  }
  sqlite3_stmt* stmt = nullptr;
  // Passing the length means no terminating NUL is needed. Only the first statement in the text is
  // prepared; the rest is ignored.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  // Text with no statement in it, such as only a comment, prepares successfully with a null stmt;
  // this case is reported as SQLITE_MISUSE.
  if (rc != SQLITE_OK || stmt == nullptr) {
    SetErrorFromConnection(rc != SQLITE_OK ? rc : SQLITE_MISUSE);
    sqlite3_finalize(stmt);
    return nullptr;
  }
  std::unique_ptr<RowSet> rows = Collect(stmt);
  sqlite3_finalize(stmt);
  return rows;
}

// Prepares as SelectSQL does, but a failure raises after setting the error state. On success the
// handle passes to a Statement, whose destructor finalizes it.
std::unique_ptr<Statement> Database::Prepare(std::string_view sql) {
  if (db_ == nullptr) {
    SetError(SQLITE_MISUSE, "The database is not connected");
    throw DatabaseError(error_message_);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK || stmt == nullptr) {
    SetErrorFromConnection(rc != SQLITE_OK ? rc : SQLITE_MISUSE);
    sqlite3_finalize(stmt);
    throw DatabaseError(error_message_);
  }
  ClearError();
  return std::unique_ptr<Statement>(new Statement(this, stmt));
}

std::optional<std::vector<std::string>> Database::TableNames() {
  // Only rows of type 'table' are listed, so views, indexes and triggers are left out.
  std::unique_ptr<RowSet> rows = SelectSQL("SELECT name FROM sqlite_master WHERE type = 'table'");
  if (!rows) return std::nullopt;
  std::vector<std::string> names;
  for (; !rows->AfterLastRow(); rows->MoveNext()) names.push_back(rows->ColumnText(0));
  return names;
}

// This value, like Changes, reads 0 when no connection is open.
int64_t Database::LastInsertRowId() const {
  return db_ != nullptr ? sqlite3_last_insert_rowid(db_) : 0;
}

bool Database::FileRefused() const {
  // Extended result codes carry the primary code in their low 8 bits, so SQLITE_IOERR_READ (266)
  // masks to SQLITE_IOERR (10) and still counts.
  switch (error_code_ & 0xff) {
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_NOTADB:
      return true;
    default:
      return false;
  }
}

// This uses the same masking; a wrong key also lands here, because Open's schema read reports it
// as SQLITE_NOTADB.
bool Database::NotADatabase() const { return (error_code_ & 0xff) == SQLITE_NOTADB; }

// SQLite leaves autocommit mode between BEGIN and COMMIT or ROLLBACK, so autocommit 0 means a
// transaction is open; without a connection there is none.
bool Database::InTransaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

int Database::Changes() const { return db_ != nullptr ? sqlite3_changes(db_) : 0; }

// --- Statement

Statement::~Statement() { sqlite3_finalize(stmt_); }

// SQLite reports SQLITE_RANGE for a position the statement lacks. The message names the caller's
// 0-based position, not SQLite's.
void Statement::CheckBind(int rc, int position) {
  if (rc == SQLITE_OK) return;
  db_->SetErrorFromConnection(rc);
  throw DatabaseError("Cannot bind parameter " + std::to_string(position) + ": " +
                      db_->ErrorMessage());
}

void Statement::BindText(int position, std::string_view text) {
  // A zero-length text stays TEXT (not NULL): the data pointer must not be null.
  static constexpr char kEmpty[] = "";
  const char* data = text.empty() ? kEmpty : text.data();
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text need not
  // outlive it.
  CheckBind(
      sqlite3_bind_text64(stmt_, position + 1, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
      position);
}

void Statement::BindInteger(int position, int64_t value) {
  CheckBind(sqlite3_bind_int64(stmt_, position + 1, value), position);
}

void Statement::BindNull(int position) {
  CheckBind(sqlite3_bind_null(stmt_, position + 1), position);
}

// Rows are stepped through and discarded. Resetting returns the statement to its start and keeps
// its bindings, so it can be run again.
bool Statement::Execute() {
  int rc;
  while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    db_->SetErrorFromConnection(rc);
    sqlite3_reset(stmt_);
    return false;
  }
  sqlite3_reset(stmt_);
  db_->ClearError();
  return true;
}

// Collect resets the statement at its end, so Select can be called again on the same Statement.
std::unique_ptr<RowSet> Statement::Select() { return db_->Collect(stmt_); }

// Resetting at the end, or on an error, makes the next call start the query over.
bool Statement::NextRow() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    db_->ClearError();
  } else {
    db_->SetErrorFromConnection(rc);
  }
  sqlite3_reset(stmt_);
  return false;
}

// A number is formatted into scratch and the view points there. Text and blobs are viewed in
// SQLite's own buffer, which the next step or reset replaces.
std::string_view Statement::ColumnText(int index, std::string& scratch) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return scratch = ValueText(static_cast<int64_t>(sqlite3_column_int64(stmt_, index)));
    case SQLITE_FLOAT:
      return scratch = ValueText(sqlite3_column_double(stmt_, index));
    case SQLITE_NULL:
      return {};
    default: {
      const void* data = sqlite3_column_blob(stmt_, index);
      const int size = sqlite3_column_bytes(stmt_, index);
      // A zero-length blob can come back as a null pointer; it becomes an empty view, as NULL
      // does, which matches RowSet's "".
      if (data == nullptr) return {};
      return {static_cast<const char*>(data), static_cast<size_t>(size)};
    }
  }
}

// Each storage type gives the same result as RowSet::ColumnInteger. For text, the view is copied
// into a string because strtoll needs a terminating NUL.
int64_t Statement::ColumnInteger(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt_, index);
    case SQLITE_FLOAT:
      return ValueInteger(sqlite3_column_double(stmt_, index));
    case SQLITE_NULL:
      return 0;
    default: {
      std::string scratch;
      return ValueInteger(std::string(ColumnText(index, scratch)));
    }
  }
}

}  // namespace tolvane::sqlite
