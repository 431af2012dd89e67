// Ends the old credentials of an account whose password was changed outside the server, by the
// command line's reset (reset_admin_password.h) or any other program writing the server
// database while the server runs, or that such a program disabled, deleted or stripped of the
// administrator right: its client API tokens made before the change end (those made since with
// its new password stay) and its portal sessions close (their pages reload to the login page;
// the reset also dropped the remembered login), within about a second, with one log line.
//
// Credentials belong to the account's row, not its login name: a token is compared with its row
// as it is now, whatever changed the row, in whatever order, and under whatever name, so that no
// change is missed for want of a look before it. A poll of the accounts costs one
// "PRAGMA data_version" and one read of `Users` under the baton; the watch's thread makes one
// only when the accounts read without the baton or the token table changed (and every
// kFullPollEvery periods). Changes made through the server's own connection (the users page) keep
// their own rule: every token ends (App::invalidateTokens) and portal sessions stay, their rights
// checked at each action; the watch takes such rows as they are. A change from outside noticed in
// the same poll as one of the users page counts as from outside for both accounts, which at worst
// ends a session once too often.
#ifndef TOLVANE_SERVER_PASSWORD_WATCH_H_
#define TOLVANE_SERVER_PASSWORD_WATCH_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/sqlite/sqlite.h"
#include "platform/threads/baton.h"
#include "platform/threads/mutex.h"
#include "platform/ui/web_app.h"
#include "server/app.h"

namespace tolvane {

// The digest comparison of the watch. Runs under the baton.
class PasswordChanges {
 public:
  // What changed of an account, as its log line says it.
  enum class Change { kPassword, kDisabled, kDeleted, kNotAdmin };
  // An account's login, password digest and standing, by row. A row that is gone reads as
  // deleted.
  struct Digest {
    std::string login;
    std::string digest;
    bool enabled = false;  // neither disabled nor deleted
    bool deleted = false;
    bool admin = false;
  };
  using Digests = std::unordered_map<int64_t, Digest>;
  struct Account {
    int64_t row;
    std::string login;
    // What took credentials away; nullopt when it gave some back (enabled again, given the
    // right), which ends nothing.
    std::optional<Change> change;
    Digest now;  // as it is now
  };

  // The accounts of `db` whose password digest changed through another connection since the
  // previous call, or that it disabled, deleted or stripped of the administrator right, or
  // enabled again or gave the right, in row order. The first call on a connection only notes
  // the digests. With `changed_here` (the server's own connection changed accounts since the
  // previous call) the digests are read again even when no other connection committed, and
  // taken as they are. Empty when a query fails. `rows`, when given, receives every account as
  // it is now (nullopt when the query failed).
  std::vector<Account> Poll(sqlite::Database& db, bool changed_here,
                            std::optional<Digests>* rows = nullptr) REQUIRES(baton);

  // Every account's digest; nullopt when the query fails.
  static std::optional<Digests> ReadDigests(sqlite::Database& db) REQUIRES(baton);

 private:
  // Guarded by the baton
  const sqlite::Database* db_ GUARDED_BY(baton) = nullptr;
  int64_t data_version_ GUARDED_BY(baton) = -1;
  Digests digests_ GUARDED_BY(baton);
};

// Polls the application's server database every `period` on a thread of its own (and, at each
// poll, has the login throttle write the lines that are due) and ends the credentials of each
// account PasswordChanges reports, and of each whose row no longer hands out tokens of `app`'s
// table: those tokens, and the sessions of `web` logged into it (by the account row found at
// their login, or by login name, ignoring case, where none was). A session busy with an event is
// ended at a later poll.
//
// Safe from any thread: own lock. Construct and destroy without the baton; `app` and `web` must
// outlive the object.
class PasswordWatch {
 public:
  // About a second between a change and its effect, for a query that costs next to nothing.
  static constexpr std::chrono::milliseconds kPeriod{1000};
  // Between polls while the server database is not open yet.
  static constexpr std::chrono::milliseconds kStartPeriod{5};
  static constexpr std::chrono::seconds kStartLimit{30};

  PasswordWatch(App& app, ui::WebApp& web, std::chrono::milliseconds period = kPeriod);
  // Stops the thread and waits for it. REQUIRES: baton not held.
  ~PasswordWatch();
  PasswordWatch(const PasswordWatch&) = delete;
  PasswordWatch& operator=(const PasswordWatch&) = delete;

  // One poll as the thread makes it. REQUIRES: baton held.
  void PollNow() REQUIRES(baton);

 private:
  // Polls with the baton every kFullPollEvery periods; in between only when this says so.
  static constexpr int kFullPollEvery = 10;

  void Run();
  // Whether a poll may find something: the digests read without the baton (the login's own
  // connection, AccountReader), or the token table's generation differ from the last look, or
  // sessions wait to be ended. Runs on the thread only.
  bool MayHaveChanged();
  // One period's look of the thread once the digests are noted: a poll with the baton when
  // MayHaveChanged says so, and every kFullPollEvery-th time. REQUIRES: baton not held.
  void Step();

 public:
  // Step, for tests that pin what a period notices. REQUIRES: baton not held.
  void StepForTesting() { Step(); }

 private:
  // Ends the sessions of `account` and logs it, with `tokens` that ended of its tokens the first
  // time (nullopt at a later try); false while some session was busy.
  bool End(const PasswordChanges::Account& account, std::optional<size_t> tokens) REQUIRES(baton);

  App& app_;
  ui::WebApp& web_;
  const std::chrono::milliseconds period_;

  // Guarded by the baton
  PasswordChanges changes_ GUARDED_BY(baton);
  uint64_t token_generation_ GUARDED_BY(baton) = 0;
  std::vector<PasswordChanges::Account> busy_ GUARDED_BY(baton);  // sessions still to end

  // The thread's own look without the baton (MayHaveChanged).
  std::string seen_digests_;
  uint64_t seen_generation_ = 0;
  std::atomic<bool> sessions_pending_{false};
  int quiet_polls_ = 0;

  Mutex mu_;
  CondVar wake_{&mu_};
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace tolvane

#endif  // TOLVANE_SERVER_PASSWORD_WATCH_H_
