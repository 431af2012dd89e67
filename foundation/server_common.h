// Helpers for statements on the server database: typed binding at positions counted from 0,
// reading text columns, UTF-8 normalisation, and the word-search condition of the log viewer.
//
// Texts are std::string. A text "without a declared encoding" is any byte string: valid UTF-8
// stays as it is, anything else is read as ISO 8859-1.
//
// Safe from any thread for distinct statements; a statement belongs to its connection, which
// runs under the baton.
#ifndef TOLVANE_FOUNDATION_SERVER_COMMON_H_
#define TOLVANE_FOUNDATION_SERVER_COMMON_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime/datetime.h"
#include "platform/sqlite/sqlite.h"

namespace tolvane {

// `text` itself when it is valid UTF-8, else `text` read as ISO 8859-1 (no byte dropped).
std::string NormalizeToUTF8(std::string_view text);

// Each binds one placeholder at `position` (0 = the first "?"). The empty text binds as an empty
// TEXT, never NULL; Booleans bind as INTEGER 1 or 0; a date binds as "yyyy-MM-dd HH:mm:ss", no
// date as NULL. Raise DatabaseError for a position the statement does not have.
void BindText(sqlite::Statement& statement, int position, std::string_view text);
void BindInteger(sqlite::Statement& statement, int position, int64_t value);
void BindBoolean(sqlite::Statement& statement, int position, bool value);
void BindDate(sqlite::Statement& statement, int position, const std::optional<DateTime>& date);

// The current row's column as UTF-8 text; NULL reads as "". Raises KeyNotFoundError for a
// column the row set does not have.
std::string ColumnText(const sqlite::RowSet& rows, std::string_view column);
std::string ColumnText(const sqlite::RowSet& rows, int column);

// True when the connection's last error is that of a commit or rollback that found no
// transaction ("... no transaction is active"), which the system's writers ignore: statements run
// in autocommit mode.
bool NoTransactionIsActive(const sqlite::Database& db);

// A condition with one "?" per word and column, and the LIKE patterns ("%" word "%") to bind to
// them in order. Words are split at every single space (empty words included); each word must
// occur in at least one of the columns. The empty text gives the empty condition.
struct SearchCondition {
  std::string condition;
  std::vector<std::string> patterns;
};
// REQUIRES: `columns` not empty. May yield the baton.
SearchCondition BuildSearchCondition(std::string_view text,
                                     const std::vector<std::string>& columns);

}  // namespace tolvane

#endif  // TOLVANE_FOUNDATION_SERVER_COMMON_H_
