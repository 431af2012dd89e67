// The first administrator's password of earlier versions, the same on every server and so known
// to anyone who knows the program, and the accounts that can still log in with it.
//
// An account is found to have it at start, by checking every account once, and at each
// successful login, where the password is in hand: a login costs a comparison of texts, never a
// second hash. Each finding keeps the account's password digest of that moment; once the stored
// digest differs (the password was changed, in the portal, by the command line's reset or
// otherwise) or the account can no longer log in, the account leaves the set.
//
// WellKnownPasswordAccounts: safe from any thread: own lock (the client API may check passwords
// holding the baton shared); the functions that read the server database run under the baton.
#ifndef TOLVANE_FOUNDATION_WELL_KNOWN_PASSWORD_H_
#define TOLVANE_FOUNDATION_WELL_KNOWN_PASSWORD_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite/sqlite.h"
#include "platform/threads/baton.h"
#include "platform/threads/mutex.h"

namespace tolvane {

// Whether `password` is the earlier versions' built-in password. Pure.
bool IsWellKnownPassword(std::string_view password);

class WellKnownPasswordAccounts {
 public:
  // The process-wide set.
  static WellKnownPasswordAccounts& Global();

  // Checks every enabled account of `db` (one hash each) and makes the set those that have the
  // password; their logins in name order. Empty when the query fails. REQUIRES: baton held.
  std::vector<std::string> Scan(sqlite::Database& db) REQUIRES(baton);

  // After a successful login to `login`, whose stored digest is `digest`, with `password`: adds
  // the account to the set or takes it out. Answers whether the password is the well-known one.
  bool NoteLogin(std::string_view login, std::string_view digest, std::string_view password);

  // The logins in the set whose digest is unchanged and that can still log in, in name order;
  // the others leave the set. Reads `db` only while the set is not empty. REQUIRES: baton held.
  std::vector<std::string> Current(sqlite::Database& db) REQUIRES(baton);

  // Empties the set.
  void ResetForTesting();

 private:
  Mutex mu_;
  std::map<std::string, std::string> digests_ GUARDED_BY(mu_);  // login -> digest when found
};

// What the start-up line and the portal's pages say while `logins` (not empty) have the password:
// which accounts, and how to change it.
std::string WellKnownPasswordWarning(const std::vector<std::string>& logins);

// The log line of a login to `login` from `address` with the password; `where` is "client API"
// or "portal". The login name is escaped for the log.
std::string WellKnownPasswordLoginLine(std::string_view login, std::string_view where,
                                       std::string_view address);

}  // namespace tolvane

#endif  // TOLVANE_FOUNDATION_WELL_KNOWN_PASSWORD_H_
