// The memory of request bodies held in memory, over all connections of a host, shared out by
// whom each body belongs to: the account whose valid credentials its head or its connection
// showed, or else the network (network_prefix.h) of a stranger.
//
// Bodies are not taken back once let in (a half-read body given up costs its sender a retry
// and frees nothing sooner than its refusal would), so the shares are kept by what is let in:
// - strangers together hold at most `strangers` of the `whole`, and one network a quarter of
//   that: the rest of the whole is the accounts' alone;
// - one account holds at most a quarter of the whole, in its part outside the reserve;
// - a reserve, the last quarter of the whole, goes only to accounts holding less than their
//   floor (a thirty-second of the whole, two of the largest bodies at the defaults): however
//   many strangers and a few accounts send, an account that sends little is let in.
// Safe from any thread: own lock, taken only when a body grows (a few times for the largest).
#ifndef TOLVANE_PLATFORM_HTTP_INTERNAL_BODY_BUDGET_H_
#define TOLVANE_PLATFORM_HTTP_INTERNAL_BODY_BUDGET_H_

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/threads/mutex.h"

namespace tolvane::http::internal {

// The budget's parts, from the whole and the strangers' part.
struct BodyShares {
  BodyShares(uint64_t whole, uint64_t strangers);
  uint64_t whole, strangers, per_network, per_account, reserve, account_floor;
};

// What is held when a principal asks for `more`.
struct BodyHeld {
  uint64_t all = 0;        // by every body
  uint64_t strangers = 0;  // by strangers' bodies
  uint64_t principal = 0;  // by the asker's: its account's, or its network's
};

// Whether `more` bytes may be let in for an account's body (`account`) or a stranger's.
bool BodySharesAdmit(const BodyShares& shares, bool account, const BodyHeld& held, uint64_t more);

class BodyBudget {
 public:
  BodyBudget(uint64_t whole, uint64_t strangers) : shares_(whole, strangers) {}

  // Whom a body is charged to: an account's name, or a stranger's network.
  struct Principal {
    bool account = false;
    std::string name;
  };
  // Charges `more` bytes to `principal`; false, with nothing charged, when its share cannot
  // take them, unless `forced`.
  bool Take(const Principal& principal, uint64_t more, bool forced) EXCLUDES(mu_);
  // Gives back `bytes` that Take charged to `principal`.
  void Give(const Principal& principal, uint64_t bytes) EXCLUDES(mu_);

  // Bytes held in all, and by `principal`.
  uint64_t held() const EXCLUDES(mu_);
  uint64_t HeldBy(const Principal& principal) const EXCLUDES(mu_);

 private:
  const BodyShares shares_;
  mutable Mutex mu_;
  uint64_t all_ GUARDED_BY(mu_) = 0;
  uint64_t strangers_ GUARDED_BY(mu_) = 0;
  std::unordered_map<std::string, uint64_t> accounts_ GUARDED_BY(mu_);
  std::unordered_map<std::string, uint64_t> networks_ GUARDED_BY(mu_);
};

}  // namespace tolvane::http::internal

#endif  // TOLVANE_PLATFORM_HTTP_INTERNAL_BODY_BUDGET_H_
