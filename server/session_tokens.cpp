#include "server/session_tokens.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "foundation/password.h"
#include "platform/text/text.h"

namespace tolvane {

SessionTokenTable::Check SessionTokenTable::Use(std::string_view token, double now, bool* admin) {
  auto it = entries_.find(text::ToUpper(token));
  if (it == entries_.end()) return Check::kUnknown;
  if (Expired(it->second, now)) {
    entries_.erase(it);
    return Check::kExpired;
  }
  it->second.last_use = now;
  if (admin) *admin = it->second.admin;
  return Check::kValid;
}

void SessionTokenTable::Add(std::string_view token, double now, bool admin) {
  if (entries_.size() >= kSweepSize && now - oldest_use_ > kLifetimeSeconds) {
    std::erase_if(entries_, [now](const auto& e) { return Expired(e.second, now); });
    oldest_use_ = std::numeric_limits<double>::infinity();
    for (const auto& [unused, entry] : entries_)
      oldest_use_ = std::min(oldest_use_, entry.last_use);
  }
  entries_[text::ToUpper(token)] = Entry{now, admin};
  oldest_use_ = std::min(oldest_use_, now);
}

void SessionTokenTable::Clear() {
  entries_.clear();
  oldest_use_ = std::numeric_limits<double>::infinity();
  ++generation_;
}

std::string SessionTokenTable::NewToken() { return text::HexEncode(NewGUIDText(), true); }

double SessionTokenTable::Now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tolvane
