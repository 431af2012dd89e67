/*
 * Keeps the session tokens in `entries_`, keyed by the upper-cased token, and indexes the same
 * entries in `per_account_` by owner and client address so AddLocked can enforce the per-client
 * and per-account caps. Erase, end_oldest and AddLocked adjust both maps together. Nodes ended
 * during an add are moved into a vector declared before the lock, so they are freed only after it
 * is released. EndOutdated ends tokens that a row's current standing would refuse, and records
 * changed rows in `standing_` so a later add for them is checked until Clear.
 */
#include "server/session_tokens.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>

#include "foundation/guid.h"
#include "platform/text/text.h"

namespace tolvane {

SessionTokenTable::Check SessionTokenTable::Use(std::string_view token, double now, bool* admin) {
  // Case folding runs before the lock, keeping the critical section to the lookup itself.
  const std::string key = text::ToUpper(token);
  // Exclusive lock, because an expired entry is erased here.
  WriterLock lock(&mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return Check::kUnknown;
  // Expiry is strictly past 1800 s: last use 1000, now 2800 is still valid; now 2800.5 erases it.
  if (Expired(it->second, now)) {
    Erase(it);
    return Check::kExpired;
  }
  it->second.last_use.store(now, std::memory_order_relaxed);
  if (admin) *admin = it->second.admin;
  return Check::kValid;
}

bool SessionTokenTable::RenewIfValid(std::string_view token, double now, bool* admin) {
  const std::string key = text::ToUpper(token);
  // Shared lock: only the atomic `last_use` is written, so concurrent renewals run together. An
  // expired entry stays for Use or a sweep to remove.
  ReaderLock lock(&mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || Expired(it->second, now)) return false;
  // Times only grow: a renewal that lost the race to a later one must not undo it.
  double last = it->second.last_use.load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads `last`. Example: stored 100, renewals at 105 and 103
  // race; if 105 lands first, the other sees 105 and stops without storing 103.
  while (last < now &&
         !it->second.last_use.compare_exchange_weak(last, now, std::memory_order_relaxed)) {
  }
  if (admin) *admin = it->second.admin;
  return true;
}

bool SessionTokenTable::Identify(std::string_view token, std::string* account,
                                 bool* admin) const {
  const std::string key = text::ToUpper(token);
  ReaderLock lock(&mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  *account = text::ToUpper(it->second.login);
  *admin = it->second.admin;
  return true;
}

std::string SessionTokenTable::Owner(int64_t row, std::string_view login) {
  // A row's key cannot be a name's: no upper-cased name starts with the byte 0.
  return row >= 0 ? std::string(1, '\0') + std::to_string(row) : text::ToUpper(login);
}

SessionTokenTable::Entries::iterator SessionTokenTable::Erase(Entries::iterator it) {
  // Removes the entry's pointer from its address list, then the list once empty, then the owner
  // once it has no lists, before the entry itself.
  auto own = per_account_.find(Owner(it->second.row, it->second.login));
  if (own != per_account_.end()) {
    auto pair = own->second.pairs.find(it->second.address);
    if (pair != own->second.pairs.end()) {
      std::erase(pair->second, &*it);
      if (pair->second.empty()) own->second.pairs.erase(pair);
    }
    --own->second.total;
    if (own->second.pairs.empty()) per_account_.erase(own);
  }
  return entries_.erase(it);
}

SessionTokenTable::NewEntry::NewEntry(std::string_view token, double now, bool admin,
                                      const Holder& holder)
    : owner(Owner(holder.row, holder.account)) {
  Entries scratch;
  // A throwaway map allocates the node outside the lock; extract hands it over without copying.
  node = scratch.extract(scratch.try_emplace(text::ToUpper(token), now, admin, holder).first);
}

bool SessionTokenTable::Add(std::string_view token, double now, bool admin, const Holder& holder) {
  NewEntry entry(token, now, admin, holder);
  // Declared before the lock so it is destroyed after the lock, freeing ended nodes unlocked.
  std::vector<Entries::node_type> ended;
  WriterLock lock(&mu_);
  return AddLocked(entry, now, ended);
}

bool SessionTokenTable::AddUnlessCleared(std::string_view token, double now, bool admin,
                                         const Holder& holder, uint64_t generation) {
  NewEntry entry(token, now, admin, holder);
  std::vector<Entries::node_type> ended;  // freed after the lock, declared before it
  WriterLock lock(&mu_);
  // Compared under `mu_`, so no Clear can run between this check and the insert.
  if (generation != generation_.load(std::memory_order_relaxed)) return false;
  return AddLocked(entry, now, ended);
}

uint64_t SessionTokenTable::DigestKey(std::string_view digest) {
  return std::hash<std::string_view>()(digest);
}

bool SessionTokenTable::AddLocked(NewEntry& entry, double now,
                                  std::vector<Entries::node_type>& ended) {
  const Entry& made = entry.node.mapped();
  // Only rows EndOutdated saw change are in `standing_`; any other row is accepted.
  if (made.row >= 0 && !standing_.empty()) {
    auto standing = standing_.find(made.row);
    if (standing != standing_.end() && !Hands(standing->second, made.admin, made.digest))
      return false;
  }
  // Sweeps only at 4096 entries or more and when the oldest use is over 1800 s old, then
  // recomputes that oldest use (infinity if nothing is left).
  if (entries_.size() >= kSweepSize && now - oldest_use_ > kLifetimeSeconds) {
    for (auto it = entries_.begin(); it != entries_.end();)
      it = Expired(it->second, now) ? Erase(it) : std::next(it);
    oldest_use_ = std::numeric_limits<double>::infinity();
    for (const auto& [unused, entry] : entries_)
      oldest_use_ = std::min(oldest_use_, entry.last_use.load(std::memory_order_relaxed));
  }
  // Adding an existing token replaces its entry, so counts are not doubled.
  if (auto old = entries_.find(entry.node.key()); old != entries_.end()) Erase(old);
  Holdings& own = per_account_[entry.owner];
  // Ends the least recently used token of `pair` (which keeps its place: the client keeps its
  // others, and the new one goes in).
  const auto end_oldest = [&](std::vector<Entries::value_type*>& pair) REQUIRES(mu_) {
    auto oldest = std::min_element(pair.begin(), pair.end(), [](auto* a, auto* b) {
      return a->second.last_use.load(std::memory_order_relaxed) <
             b->second.last_use.load(std::memory_order_relaxed);
    });
    auto it = entries_.find((*oldest)->first);
    pair.erase(oldest);
    --own.total;
    // Extracted rather than erased, so its destruction waits for `ended`.
    ended.push_back(entries_.extract(it));
  };
  std::vector<Entries::value_type*>& pair = own.pairs[made.address];
  // The per-client cap is checked first: at 64 tokens from one address, that client's own oldest
  // ends even below the account cap.
  if (pair.size() >= kMaxTokensPerClient) {
    end_oldest(pair);
  } else if (own.total >= kMaxTokensPerAccount) {
    // The client holding the most of the account's tokens gives way, not the newcomer.
    auto most = std::max_element(own.pairs.begin(), own.pairs.end(), [](auto& a, auto& b) {
      return a.second.size() < b.second.size();
    });
    end_oldest(most->second);
    if (most->second.empty()) own.pairs.erase(most);
  }
  own.pairs[made.address].push_back(&*entries_.insert(std::move(entry.node)).position);
  ++own.total;
  oldest_use_ = std::min(oldest_use_, now);
  return true;
}

void SessionTokenTable::Clear() {
  WriterLock lock(&mu_);
  entries_.clear();
  per_account_.clear();
  standing_.clear();
  oldest_use_ = std::numeric_limits<double>::infinity();
  // Also forgets `standing_`, but keeps `seen_` and `looked_`.
  ++generation_;
}

size_t SessionTokenTable::EndAccount(std::string_view account) {
  WriterLock lock(&mu_);
  size_t ended = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Matches the stored login name, not the row.
    if (text::EqualsIgnoreCase(it->second.login, account)) {
      it = Erase(it);
      ++ended;
    } else {
      ++it;
    }
  }
  ++generation_;
  return ended;
}

std::map<int64_t, SessionTokenTable::Ended> SessionTokenTable::EndOutdated(
    const std::unordered_map<int64_t, Standing>& rows) {
  std::unordered_map<int64_t, Kept> kept;
  for (const auto& [row, now] : rows) kept[row] = {now.enabled, now.admin, DigestKey(now.digest)};
  std::map<int64_t, Ended> ended;
  WriterLock lock(&mu_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Entry& entry = it->second;
    if (entry.row < 0) {
      ++it;
      continue;
    }
    // A row that is gone hands out nothing.
    const auto now = kept.try_emplace(entry.row, Kept{false, false, 0}).first;
    if (Hands(now->second, entry.admin, entry.digest)) {
      ++it;
      continue;
    }
    Ended& row = ended[entry.row];
    ++row.tokens;
    row.other_digest =
        row.other_digest || (now->second.enabled && now->second.digest != entry.digest);
    row.login = entry.login;
    it = Erase(it);
  }
  // Rows that changed since the last call keep their standing for AddLocked; the first call only
  // notes them.
  if (looked_) {
    for (const auto& [row, now] : kept) {
      auto before = seen_.find(row);
      if (before == seen_.end() || before->second.enabled != now.enabled ||
          before->second.admin != now.admin || before->second.digest != now.digest)
        standing_[row] = now;
    }
  }
  looked_ = true;
  seen_ = std::move(kept);
  return ended;
}

std::string SessionTokenTable::NewToken() { return text::HexEncode(NewGUIDText(), true); }

double SessionTokenTable::Now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tolvane
