/*
 * Thin wrappers bind values and read text columns so that text going into or out of the database
 * is normalised to UTF-8. BuildSearchCondition turns a search text into a parameterised WHERE
 * clause plus the LIKE patterns to bind to it.
 */
#include "foundation/server_common.h"

#include "platform/text/text.h"
#include "platform/threads/baton.h"

namespace tolvane {

std::string NormalizeToUTF8(std::string_view text) { return text::NormalizeToUtf8(text); }

void BindText(sqlite::Statement& statement, int position, std::string_view text) {
  statement.BindText(position, NormalizeToUTF8(text));
}

void BindInteger(sqlite::Statement& statement, int position, int64_t value) {
  statement.BindInteger(position, value);
}

void BindBoolean(sqlite::Statement& statement, int position, bool value) {
  statement.BindInteger(position, value ? 1 : 0);
}

void BindDate(sqlite::Statement& statement, int position, const std::optional<DateTime>& date) {
  if (date) {
    statement.BindText(position, date->ToText());
  } else {
    statement.BindNull(position);
  }
}

std::string ColumnText(const sqlite::RowSet& rows, std::string_view column) {
  return NormalizeToUTF8(rows.ColumnText(column));
}

std::string ColumnText(const sqlite::RowSet& rows, int column) {
  return NormalizeToUTF8(rows.ColumnText(column));
}

bool NoTransactionIsActive(const sqlite::Database& db) {
  // Both the error flag and the message text must match; any other error gives false.
  return db.Error() && db.ErrorMessage().find("no transaction is active") != std::string::npos;
}

SearchCondition BuildSearchCondition(std::string_view text,
                                     const std::vector<std::string>& columns) {
  SearchCondition result;
  if (text.empty()) return result;
  std::vector<std::string_view> words;
  // Splits at each space: "a b" gives "a" and "b", and " " gives two empty words. For the last
  // word `space` is npos, and substr clamps the overlong length to the rest of the text.
  for (size_t start = 0;;) {
    size_t space = text.find(' ', start);
    words.push_back(text.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  for (size_t w = 0; w < words.size(); ++w) {
    if (w > 0) result.condition += " AND ";
    result.condition += '(';
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) result.condition += " OR ";
      // Column names come from the caller's code, never from a client; backticks inside one
      // are doubled all the same.
      std::string quoted;
      // A column named a`b is quoted as `a``b`.
      for (char ch : columns[c]) quoted += ch == '`' ? std::string("``") : std::string(1, ch);
      result.condition += "(`" + quoted + "` LIKE ?)";
      std::string pattern(1, '%');
      pattern += words[w];
      pattern += '%';
      // Patterns are pushed word by word and column by column, the same order as the "?" marks: "a
      // b" over M and N gives %a%, %a%, %b%, %b%.
      result.patterns.push_back(std::move(pattern));
      // Yields in both loops, so a long text over many columns does not hold the baton throughout.
      Yield();
    }
    result.condition += ')';
    Yield();
  }
  return result;
}

}  // namespace tolvane
