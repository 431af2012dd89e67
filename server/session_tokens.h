// The session-token table of the client API: the tokens that "login" hands out, each with its
// time of last use and the administrator flag its account had when it was made.
//
// Each token also keeps a fingerprint of the password digest its login was checked against, so
// that a change of the account made outside the server ends only the tokens made before it
// (EndOutdated).
//
// A token is valid until 1800 seconds after its last use (at exactly 1800 it still is); an
// expired token presented again leaves the table. Keys match ignoring letter case. Only tokens
// that are handed out are stored; one account holds at most kMaxTokensPerAccount (a new one
// ends the account's least recently used), and when the table grows large the entries that
// have already expired are swept, so it cannot grow without bound.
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
  // Live tokens of one account; a client that logs in again and again ends its own old ones.
  static constexpr size_t kMaxTokensPerAccount = 64;

  enum class Check { kUnknown, kExpired, kValid };

  // Looks `token` up at `now` (seconds since 1970, with fractions). Valid: renews the time of
  // last use and sets `*admin` to the entry's flag. Expired: removes the entry.
  Check Use(std::string_view token, double now, bool* admin) EXCLUDES(mu_);

  // As Use for a valid token; leaves an unknown or expired one as it is and answers false.
  // Concurrent calls share the lock.
  bool RenewIfValid(std::string_view token, double now, bool* admin) EXCLUDES(mu_);

  // The account (upper-cased) and administrator flag of a stored token, without renewing it;
  // false for an unknown one.
  bool Identify(std::string_view token, std::string* account, bool* admin) const EXCLUDES(mu_);

  // Stores a token handed out at `now` to `account` (its login name; matched ignoring case),
  // whose login was checked against the stored password `digest`. False, with nothing stored,
  // when the account as EndOutdated last saw it would not hand it out.
  bool Add(std::string_view token, double now, bool admin, std::string_view account,
           std::string_view digest = {}) EXCLUDES(mu_);
  // Add, unless Clear ran since generation() answered `generation` (an account read before a
  // user changed must not get a token); false then, with nothing stored.
  bool AddUnlessCleared(std::string_view token, double now, bool admin, std::string_view account,
                        uint64_t generation, std::string_view digest = {}) EXCLUDES(mu_);

  // Forgets every token: called when an administrator edits or deletes a user. Bumps the
  // generation, so that a login that read the account before cannot add its token afterwards.
  void Clear() EXCLUDES(mu_);
  // Forgets every token of `account` (its login name; matched ignoring case), for instance when
  // its password was changed elsewhere, and bumps the generation as Clear does. Answers how many
  // ended. Scans the table: for rare events only.
  size_t EndAccount(std::string_view account) EXCLUDES(mu_);
  // An account as it is now, changed outside the server.
  struct Standing {
    bool enabled = true;  // false: disabled or deleted
    bool admin = false;
    std::string_view digest;  // its stored password digest
  };
  // Ends the tokens of `account` that it would not hand out as it stands now: every one when it
  // is disabled or deleted, those whose login was checked against another digest, and those
  // with the administrator right once it has lost it. Tokens made since, with its new password,
  // stay; and until the next Clear, a token for it that such a standing would not hand out (a
  // login that read the account before the change) is not stored. Answers how many ended.
  // Scans the table: for rare events only.
  size_t EndOutdated(std::string_view account, const Standing& now) EXCLUDES(mu_);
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
    Entry(double last_use, bool admin, std::string account, uint64_t digest)
        : last_use(last_use), admin(admin), account(std::move(account)), digest(digest) {}
    bool admin;
    std::string account;  // upper-cased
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
  // A token's entry made ready before the lock is taken (the allocations and case folding),
  // so that logins on many threads hold the lock only to put it in.
  struct NewEntry {
    NewEntry(std::string_view token, double now, bool admin, std::string_view account,
             std::string_view digest);
    std::string owner;
    Entries::node_type node;
  };
  // Puts `entry` in; what it ends goes to `ended`, to be freed once the lock is let go.
  bool AddLocked(NewEntry& entry, double now, std::vector<Entries::node_type>& ended)
      REQUIRES(mu_);
  static bool Expired(const Entry& entry, double now) {
    return now - entry.last_use.load(std::memory_order_relaxed) > kLifetimeSeconds;
  }

  mutable SharedMutex mu_;
  Entries entries_ GUARDED_BY(mu_);  // keys upper-cased
  // Upper-cased account -> its entries (which stay put while they live), so that an account
  // at its limit finds its least recently used token among its own.
  std::unordered_map<std::string, std::vector<Entries::value_type*>> per_account_ GUARDED_BY(mu_);
  // Changed with mu_ held alone; read without it (a login reads it before its query, and
  // AddUnlessCleared compares it again under mu_).
  std::atomic<uint64_t> generation_{0};
  // Upper-cased account -> its standing as EndOutdated last saw it, until the next Clear.
  std::unordered_map<std::string, Kept> standing_ GUARDED_BY(mu_);
  // No entry was last used before this (times only grow), so while it is not 1800 s old a
  // sweep would find nothing: a table of many live tokens is not swept at every login.
  double oldest_use_ GUARDED_BY(mu_) = std::numeric_limits<double>::infinity();
};

}  // namespace tolvane

#endif  // TOLVANE_SERVER_SESSION_TOKENS_H_
