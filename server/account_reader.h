// The login query of the client API on connections of its own to the server database, so that a
// login is checked without the baton: the shared connection is the baton's (server_log.h). The
// database is in write-ahead-log mode, so these readers never wait for the writers of the shared
// connection, and see what they committed.
//
// Several connections, each running one query at a time, so that logins on different threads
// are checked side by side (one connection under one lock held logins to one core's worth). A
// query takes an idle connection, or opens one while fewer than kMaxConnections are open, or
// waits for one to come back.
//
// Safe from any thread: own lock, a leaf (held only to take or give back a connection, never
// across a query or a yield).
#ifndef TOLVANE_SERVER_ACCOUNT_READER_H_
#define TOLVANE_SERVER_ACCOUNT_READER_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sqlite/sqlite.h"
#include "platform/threads/mutex.h"

namespace tolvane {

// An enabled account as the login query reads it.
struct AccountRow {
  int64_t row = -1;  // its RowID in `Users`
  std::string login;
  bool admin = false;
  std::string seed;
  std::string hash;
};

class AccountReader {
 public:
  // Connections open at most: one a core covers the I/O threads that answer logins; each costs
  // an open file and SQLite's page cache of the small server database.
  static size_t MaxConnections();

  AccountReader();
  ~AccountReader();
  AccountReader(const AccountReader&) = delete;
  AccountReader& operator=(const AccountReader&) = delete;

  // Reads the server database `file` from now on (opened on first use); an empty path stops
  // reading. Connections to the earlier file close as their queries end.
  void Open(const std::filesystem::path& file) EXCLUDES(mu_);

  // The enabled account whose login is `user` (kLoginAccountQuery). `found` false, with the
  // query's stand-ins in the row, when there is none;
  // nullopt when the query could not tell (no database, a failure): the caller then asks the
  // shared connection, which logs what failed. May wait for a connection.
  struct Answer {
    bool found = false;
    AccountRow row;
  };
  std::optional<Answer> Find(const std::string& user) EXCLUDES(mu_);

  // Every account's row id, password digest and standing (disabled, deleted, administrator), a
  // line each: what changes when a password or a standing does. nullopt when the query could
  // not tell. May wait for a connection.
  std::optional<std::string> PasswordDigests() EXCLUDES(mu_);

  // The row of `rows` (at its first row) as an AccountRow.
  static AccountRow RowOf(const sqlite::RowSet& rows);

  // Connections open now, idle or in use.
  size_t OpenConnectionsForTesting() EXCLUDES(mu_);

 private:
  // One connection, used by one query at a time, with the login query prepared once.
  struct Reader;
  // A connection of the current file, taken for one query (nullptr when there is no database
  // to read); give it back with Give.
  std::unique_ptr<Reader> Take() EXCLUDES(mu_);
  // Gives back what Take gave; `healthy` false closes it (the next query opens another).
  void Give(std::unique_ptr<Reader> reader, bool healthy) EXCLUDES(mu_);

  Mutex mu_;
  CondVar returned_{&mu_};
  std::filesystem::path file_ GUARDED_BY(mu_);
  uint64_t generation_ GUARDED_BY(mu_) = 0;  // of file_: older connections are not kept
  std::vector<std::unique_ptr<Reader>> idle_ GUARDED_BY(mu_);
  size_t open_ GUARDED_BY(mu_) = 0;  // idle or taken
};

}  // namespace tolvane

#endif  // TOLVANE_SERVER_ACCOUNT_READER_H_
