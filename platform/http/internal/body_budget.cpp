/*
 * Splits the body memory into shares and keeps count of it: BodyShares derives the limits,
 * BodySharesAdmit decides from a snapshot of what is held, and BodyBudget keeps the totals per
 * account and per network under one mutex. Take checks and charges in one locked step, and Give
 * takes back what Take charged.
 */
#include "platform/http/internal/body_budget.h"

namespace tolvane::http::internal {

// With whole 256 MiB and strangers 64 MiB: per_network 16 MiB, per_account 64 MiB, reserve 64 MiB,
// account_floor 8 MiB.
BodyShares::BodyShares(uint64_t whole, uint64_t strangers)
    : whole(whole),
      strangers(strangers < whole ? strangers : whole),
      per_network(this->strangers / 4),
      per_account(whole / 4),
      reserve(whole / 4),
      account_floor(whole / 32) {}

bool BodySharesAdmit(const BodyShares& shares, bool account, const BodyHeld& held, uint64_t more) {
  // Checking now <= limit first keeps limit - now from wrapping, and comparing more against the
  // remainder avoids the overflow that now + more could cause.
  auto within = [more](uint64_t now, uint64_t limit) {
    return now <= limit && more <= limit - now;
  };
  // Outside the reserve.
  const uint64_t common = shares.whole - shares.reserve;
  if (!account) {
    return within(held.strangers, shares.strangers) && within(held.principal, shares.per_network) &&
           within(held.all, common);
  }
  // An account first tries its own share within everything outside the reserve; failing that, it
  // may reach into the whole only while it stays under its floor.
  if (within(held.principal, shares.per_account) && within(held.all, common)) return true;
  return within(held.principal, shares.account_floor) && within(held.all, shares.whole);
}

bool BodyBudget::Take(const Principal& principal, uint64_t more, bool forced) {
  MutexLock lock(&mu_);
  auto& holders = principal.account ? accounts_ : networks_;
  auto found = holders.find(principal.name);
  const BodyHeld held{all_, strangers_, found == holders.end() ? 0 : found->second};
  if (!forced && !BodySharesAdmit(shares_, principal.account, held, more)) return false;
  // The entry is made only after admission, so refusals leave no zero entries behind.
  if (found == holders.end()) found = holders.emplace(principal.name, 0).first;
  found->second += more;
  all_ += more;
  if (!principal.account) strangers_ += more;
  return true;
}

void BodyBudget::Give(const Principal& principal, uint64_t bytes) {
  if (bytes == 0) return;
  MutexLock lock(&mu_);
  auto& holders = principal.account ? accounts_ : networks_;
  auto found = holders.find(principal.name);
  // An entry falling to zero is erased, so the maps hold only current holders.
  if (found != holders.end() && (found->second -= bytes) == 0) holders.erase(found);
  all_ -= bytes;
  if (!principal.account) strangers_ -= bytes;
}

uint64_t BodyBudget::held() const {
  MutexLock lock(&mu_);
  return all_;
}

uint64_t BodyBudget::HeldBy(const Principal& principal) const {
  MutexLock lock(&mu_);
  const auto& holders = principal.account ? accounts_ : networks_;
  auto found = holders.find(principal.name);
  return found == holders.end() ? 0 : found->second;
}

}  // namespace tolvane::http::internal
