// The login query of the client API on a connection of its own to the server database, so that
// a login is checked without the baton: the shared connection is the baton's (server_log.h).
// The database is in write-ahead-log mode, so this reader never waits for the writers of the
// shared connection, and sees what they committed.
//
// Safe from any thread: own lock, a leaf (held only around one query, never across a yield).
#ifndef TOLVANE_SERVER_ACCOUNT_READER_H_
#define TOLVANE_SERVER_ACCOUNT_READER_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/sqlite/sqlite.h"
#include "platform/threads/mutex.h"

namespace tolvane {

// An enabled account as the login query reads it.
struct AccountRow {
  std::string login;
  bool admin = false;
  std::string seed;
  std::string hash;
};

class AccountReader {
 public:
  // Reads the server database `file` from now on (opened on first use); an empty path stops
  // reading.
  void Open(const std::filesystem::path& file) EXCLUDES(mu_);

  // The enabled account whose login is `user` (kLoginAccountQuery). `found` false, with the
  // query's stand-ins in the row, when there is none;
  // nullopt when the query could not tell (no database, a failure): the caller then asks the
  // shared connection, which logs what failed.
  struct Answer {
    bool found = false;
    AccountRow row;
  };
  std::optional<Answer> Find(const std::string& user) EXCLUDES(mu_);

  // Every account's row id, password digest and standing (disabled, deleted, administrator), a
  // line each: what changes when a password or a standing does. nullopt when the query could
  // not tell.
  std::optional<std::string> PasswordDigests() EXCLUDES(mu_);

  // The row of `rows` (at its first row) as an AccountRow.
  static AccountRow RowOf(const sqlite::RowSet& rows);

 private:
  // The connection, opened when missing; nullptr when there is no database to read.
  sqlite::Database* Connection() REQUIRES(mu_);

  Mutex mu_;
  std::filesystem::path file_ GUARDED_BY(mu_);
  std::unique_ptr<sqlite::Database> db_ GUARDED_BY(mu_);
};

}  // namespace tolvane

#endif  // TOLVANE_SERVER_ACCOUNT_READER_H_
