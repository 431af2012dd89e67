#include "server/session_tokens.h"

#include <algorithm>
#include <chrono>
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
  auto count = per_account_.find(it->second.account);
  if (count != per_account_.end() && --count->second == 0) per_account_.erase(count);
  return entries_.erase(it);
}

void SessionTokenTable::Add(std::string_view token, double now, bool admin,
                            std::string_view account) {
  WriterLock lock(&mu_);
  AddLocked(token, now, admin, account);
}

bool SessionTokenTable::AddUnlessCleared(std::string_view token, double now, bool admin,
                                         std::string_view account, uint64_t generation) {
  WriterLock lock(&mu_);
  if (generation != generation_) return false;
  AddLocked(token, now, admin, account);
  return true;
}

void SessionTokenTable::AddLocked(std::string_view token, double now, bool admin,
                                  std::string_view account) {
  if (entries_.size() >= kSweepSize && now - oldest_use_ > kLifetimeSeconds) {
    for (auto it = entries_.begin(); it != entries_.end();)
      it = Expired(it->second, now) ? Erase(it) : std::next(it);
    oldest_use_ = std::numeric_limits<double>::infinity();
    for (const auto& [unused, entry] : entries_)
      oldest_use_ = std::min(oldest_use_, entry.last_use.load(std::memory_order_relaxed));
  }
  std::string key = text::ToUpper(token);
  if (auto old = entries_.find(key); old != entries_.end()) Erase(old);
  std::string owner = text::ToUpper(account);
  if (per_account_[owner] >= kMaxTokensPerAccount) {
    // A rare scan: only an account at its limit pays for it.
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.account == owner &&
          (oldest == entries_.end() || it->second.last_use.load(std::memory_order_relaxed) <
                                           oldest->second.last_use.load(std::memory_order_relaxed)))
        oldest = it;
    }
    if (oldest != entries_.end()) Erase(oldest);
  }
  ++per_account_[owner];
  entries_.try_emplace(std::move(key), now, admin, std::move(owner));
  oldest_use_ = std::min(oldest_use_, now);
}

void SessionTokenTable::Clear() {
  WriterLock lock(&mu_);
  entries_.clear();
  per_account_.clear();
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

std::string SessionTokenTable::NewToken() { return text::HexEncode(NewGUIDText(), true); }

double SessionTokenTable::Now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tolvane
