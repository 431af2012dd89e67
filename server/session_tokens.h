// The session-token table of the client API: the tokens that "login" hands out, each with its
// time of last use and the administrator flag its account had when it was made.
//
// A token belongs to its account's row in `Users` (not to the login name it was made with), and
// keeps a fingerprint of the password digest its login was checked against, so that the server's
// watch of the accounts ends a token its row would no longer hand out, whatever changed the row
// and however it was renamed meanwhile (EndOutdated).
//
// A token is valid until 1800 seconds after its last use (at exactly 1800 it still is); an
// expired token presented again leaves the table. Keys match ignoring letter case. Only tokens
// that are handed out are stored. An account shared by a studio's many clients is many
// holders: its tokens are counted per (account, address) pair. One pair keeps at most
// kMaxTokensPerClient (a client that logs in again and again ends its own least recently used);
// one account holds at most kMaxTokensPerAccount, and at that cap the pair holding the most
// gives up its least recently used, so every client of the account keeps its own. When the table
// grows large the entries that have already expired are swept, so it cannot grow without bound.
//
// Safe from any thread: own lock, a leaf (nothing else is taken under it, and it is never held
// across a yield). Lookups that only renew a token (RenewIfValid) share it; changes take it
// alone. A login answered without the baton adds its token through AddUnlessCleared.
#ifndef TOLVANE_SERVER_SESSION_TOKENS_H_
#define TOLVANE_SERVER_SESSION_TOKENS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/threads/shared_mutex.h"

namespace tolvane {

class SessionTokenTable {
 public:
  // How long a token lives after its last use.
  static constexpr double kLifetimeSeconds = 1800;
  // Size at which Add sweeps expired entries first. Large enough that a sweep is rare.
  static constexpr size_t kSweepSize = 4096;
  // Live tokens of one account from one address; a client that logs in again and again ends its
  // own old ones.
  static constexpr size_t kMaxTokensPerClient = 64;
  // Live tokens of one account from all addresses: far more clients than a studio shares one
  // account among, each with a token or two.
  static constexpr size_t kMaxTokensPerAccount = 4096;

  enum class Check { kUnknown, kExpired, kValid };

  // Looks `token` up at `now` (seconds since 1970, with fractions). Valid: renews the time of
  // last use and sets `*admin` to the entry's flag. Expired: removes the entry.
  Check Use(std::string_view token, double now, bool* admin) EXCLUDES(mu_);

  // As Use for a valid token; leaves an unknown or expired one as it is and answers false.
  // Concurrent calls share the lock.
  bool RenewIfValid(std::string_view token, double now, bool* admin) EXCLUDES(mu_);

  // The account (its login name when the token was made, upper-cased) and administrator flag of
  // a stored token, without renewing it; false for an unknown one.
  bool Identify(std::string_view token, std::string* account, bool* admin) const EXCLUDES(mu_);

  // Whom a token is handed to.
  struct Holder {
    std::string_view account;  // its login name (matched ignoring case)
    int64_t row = -1;          // its RowID in `Users`; -1: held by the name alone
    std::string_view address;  // the client's
    std::string_view digest;   // the stored password digest its login was checked against
  };
  // Stores a token handed out at `now` to `holder`. False, with nothing stored, when the
  // account's row as EndOutdated last saw it would not hand it out.
  bool Add(std::string_view token, double now, bool admin, const Holder& holder) EXCLUDES(mu_);
  bool Add(std::string_view token, double now, bool admin, std::string_view account,
           std::string_view digest = {}) EXCLUDES(mu_) {
    return Add(token, now, admin, Holder{account, -1, {}, digest});
  }
  // Add, unless Clear ran since generation() answered `generation` (an account read before a
  // user changed must not get a token); false then, with nothing stored.
  bool AddUnlessCleared(std::string_view token, double now, bool admin, const Holder& holder,
                        uint64_t generation) EXCLUDES(mu_);
  bool AddUnlessCleared(std::string_view token, double now, bool admin, std::string_view account,
                        uint64_t generation, std::string_view digest = {}) EXCLUDES(mu_) {
    return AddUnlessCleared(token, now, admin, Holder{account, -1, {}, digest}, generation);
  }

  // Forgets every token: called when an administrator edits or deletes a user. Bumps the
  // generation, so that a login that read the account before cannot add its token afterwards.
  void Clear() EXCLUDES(mu_);
  // Forgets every token of `account` (its login name; matched ignoring case), for instance when
  // its password was changed elsewhere, and bumps the generation as Clear does. Answers how many
  // ended. Scans the table: for rare events only.
  size_t EndAccount(std::string_view account) EXCLUDES(mu_);
  // An account's row as it is now.
  struct Standing {
    bool enabled = true;  // false: disabled or deleted
    bool admin = false;
    std::string_view digest;  // its stored password digest
  };
  // What EndOutdated ended of one row.
  struct Ended {
    size_t tokens = 0;
    bool other_digest = false;  // some were checked against another password digest
    std::string login;          // as the last of them was made
  };
  // Ends every token whose row, as `rows` has it now, would not hand it out: every one of a row
  // that is gone, disabled or deleted, those whose login was checked against another digest, and
  // those with the administrator right once it has lost it. Tokens made since with its new
  // password stay; and until the next Clear, a token for a row that changed, which its standing
  // here would not hand out (a login that read the account before the change), is not stored.
  // Tokens held by name alone are left. Answers what ended, by row. Scans the table: once per
  // change of the accounts.
  std::map<int64_t, Ended> EndOutdated(const std::unordered_map<int64_t, Standing>& rows)
      EXCLUDES(mu_);
  // Changes with every Clear and EndAccount.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  size_t size() const EXCLUDES(mu_) {
    ReaderLock lock(&mu_);
    return entries_.size();
  }

  // A new token: 64 upper-case hexadecimal digits, the character codes of a new GUID text
  // (32 hexadecimal digits from the cryptographic random source) written in hexadecimal.
  static std::string NewToken();

  // Seconds since 1970 of the wall clock, with fractions.
  static double Now();

 private:
  struct Entry {
    // Written by RenewIfValid beside other readers, hence atomic; every other change happens
    // with the lock held alone.
    std::atomic<double> last_use;
    Entry(double last_use, bool admin, const Holder& holder)
        : last_use(last_use),
          admin(admin),
          login(holder.account),
          row(holder.row),
          address(holder.address),
          digest(DigestKey(holder.digest)) {}
    bool admin;
    std::string login;    // as the holder gave it
    int64_t row;          // -1: held by the name alone
    std::string address;  // the client's
    uint64_t digest;      // DigestKey
  };
  // What a token keeps of its account's standing.
  struct Kept {
    bool enabled;
    bool admin;
    uint64_t digest;
  };
  // A fingerprint of a password digest: tells the old digest from the new.
  static uint64_t DigestKey(std::string_view digest);
  // Whether an account standing as `now` would hand out a token of `admin` checked against
  // `digest`.
  static bool Hands(const Kept& now, bool admin, uint64_t digest) {
    return now.enabled && now.digest == digest && (now.admin || !admin);
  }
  using Entries = std::unordered_map<std::string, Entry>;
  // Removes an entry and its count.
  Entries::iterator Erase(Entries::iterator it) REQUIRES(mu_);
  // The key of the account that holds an entry: its row, or its upper-cased name.
  static std::string Owner(int64_t row, std::string_view login);
  // A token's entry made ready before the lock is taken (the allocations and case folding),
  // so that logins on many threads hold the lock only to put it in.
  struct NewEntry {
    NewEntry(std::string_view token, double now, bool admin, const Holder& holder);
    std::string owner;
    Entries::node_type node;
  };
  // One account's entries by the address of their client (which stay put while they live), so
  // that a pair or an account at its limit finds the least recently used token to end.
  using Pairs = std::unordered_map<std::string, std::vector<Entries::value_type*>>;
  struct Holdings {
    Pairs pairs;
    size_t total = 0;
  };
  // Puts `entry` in; what it ends goes to `ended`, to be freed once the lock is let go.
  bool AddLocked(NewEntry& entry, double now, std::vector<Entries::node_type>& ended)
      REQUIRES(mu_);
  static bool Expired(const Entry& entry, double now) {
    return now - entry.last_use.load(std::memory_order_relaxed) > kLifetimeSeconds;
  }

  mutable SharedMutex mu_;
  Entries entries_ GUARDED_BY(mu_);  // keys upper-cased
  // Owner -> its entries.
  std::unordered_map<std::string, Holdings> per_account_ GUARDED_BY(mu_);
  // Changed with mu_ held alone; read without it (a login reads it before its query, and
  // AddUnlessCleared compares it again under mu_).
  std::atomic<uint64_t> generation_{0};
  // Row -> its standing as EndOutdated last saw it change, until the next Clear.
  std::unordered_map<int64_t, Kept> standing_ GUARDED_BY(mu_);
  // Every row as EndOutdated last saw it, and whether it has looked.
  std::unordered_map<int64_t, Kept> seen_ GUARDED_BY(mu_);
  bool looked_ GUARDED_BY(mu_) = false;
  // No entry was last used before this (times only grow), so while it is not 1800 s old a
  // sweep would find nothing: a table of many live tokens is not swept at every login.
  double oldest_use_ GUARDED_BY(mu_) = std::numeric_limits<double>::infinity();
};

}  // namespace tolvane

#endif  // TOLVANE_SERVER_SESSION_TOKENS_H_
