#include "server/session_tokens.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>

#include "foundation/guid.h"
#include "platform/text/text.h"

namespace tolvane {

SessionTokenTable::Check SessionTokenTable::Use(std::string_view token, double now, bool* admin) {
  const std::string key = text::ToUpper(token);
  WriterLock lock(&mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return Check::kUnknown;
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
  ReaderLock lock(&mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || Expired(it->second, now)) return false;
  // Times only grow: a renewal that lost the race to a later one must not undo it.
  double last = it->second.last_use.load(std::memory_order_relaxed);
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
  *account = it->second.account;
  *admin = it->second.admin;
  return true;
}

SessionTokenTable::Entries::iterator SessionTokenTable::Erase(Entries::iterator it) {
  auto own = per_account_.find(it->second.account);
  if (own != per_account_.end()) {
    std::erase(own->second, &*it);
    if (own->second.empty()) per_account_.erase(own);
  }
  return entries_.erase(it);
}

SessionTokenTable::NewEntry::NewEntry(std::string_view token, double now, bool admin,
                                      std::string_view account, std::string_view digest)
    : owner(text::ToUpper(account)) {
  Entries scratch;
  node = scratch.extract(
      scratch.try_emplace(text::ToUpper(token), now, admin, owner, DigestKey(digest)).first);
}

bool SessionTokenTable::Add(std::string_view token, double now, bool admin,
                            std::string_view account, std::string_view digest) {
  NewEntry entry(token, now, admin, account, digest);
  std::vector<Entries::node_type> ended;
  WriterLock lock(&mu_);
  return AddLocked(entry, now, ended);
}

bool SessionTokenTable::AddUnlessCleared(std::string_view token, double now, bool admin,
                                         std::string_view account, uint64_t generation,
                                         std::string_view digest) {
  NewEntry entry(token, now, admin, account, digest);
  std::vector<Entries::node_type> ended;  // freed after the lock, declared before it
  WriterLock lock(&mu_);
  if (generation != generation_.load(std::memory_order_relaxed)) return false;
  return AddLocked(entry, now, ended);
}

uint64_t SessionTokenTable::DigestKey(std::string_view digest) {
  return std::hash<std::string_view>()(digest);
}

bool SessionTokenTable::AddLocked(NewEntry& entry, double now,
                                  std::vector<Entries::node_type>& ended) {
  const std::string& owner = entry.owner;
  if (!standing_.empty()) {
    auto standing = standing_.find(owner);
    const Entry& made = entry.node.mapped();
    if (standing != standing_.end() && !Hands(standing->second, made.admin, made.digest))
      return false;
  }
  if (entries_.size() >= kSweepSize && now - oldest_use_ > kLifetimeSeconds) {
    for (auto it = entries_.begin(); it != entries_.end();)
      it = Expired(it->second, now) ? Erase(it) : std::next(it);
    oldest_use_ = std::numeric_limits<double>::infinity();
    for (const auto& [unused, entry] : entries_)
      oldest_use_ = std::min(oldest_use_, entry.last_use.load(std::memory_order_relaxed));
  }
  if (auto old = entries_.find(entry.node.key()); old != entries_.end()) Erase(old);
  std::vector<Entries::value_type*>& own = per_account_[owner];
  if (own.size() >= kMaxTokensPerAccount) {
    auto oldest = std::min_element(own.begin(), own.end(), [](auto* a, auto* b) {
      return a->second.last_use.load(std::memory_order_relaxed) <
             b->second.last_use.load(std::memory_order_relaxed);
    });
    // `own` stays: the account keeps its others.
    auto it = entries_.find((*oldest)->first);
    std::erase(own, *oldest);
    ended.push_back(entries_.extract(it));
  }
  own.push_back(&*entries_.insert(std::move(entry.node)).position);
  oldest_use_ = std::min(oldest_use_, now);
  return true;
}

void SessionTokenTable::Clear() {
  WriterLock lock(&mu_);
  entries_.clear();
  per_account_.clear();
  standing_.clear();
  oldest_use_ = std::numeric_limits<double>::infinity();
  ++generation_;
}

size_t SessionTokenTable::EndAccount(std::string_view account) {
  const std::string owner = text::ToUpper(account);
  WriterLock lock(&mu_);
  const size_t before = entries_.size();
  std::erase_if(entries_, [&](const auto& entry) { return entry.second.account == owner; });
  per_account_.erase(owner);
  ++generation_;
  return before - entries_.size();
}

size_t SessionTokenTable::EndOutdated(std::string_view account, const Standing& now) {
  const std::string owner = text::ToUpper(account);
  const Kept kept{now.enabled, now.admin, DigestKey(now.digest)};
  WriterLock lock(&mu_);
  size_t ended = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Entry& entry = it->second;
    if (entry.account == owner && !Hands(kept, entry.admin, entry.digest)) {
      it = Erase(it);
      ++ended;
    } else {
      ++it;
    }
  }
  standing_[owner] = kept;
  return ended;
}

std::string SessionTokenTable::NewToken() { return text::HexEncode(NewGUIDText(), true); }

double SessionTokenTable::Now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tolvane
