// How many answers a discovery member sends. A query's source address can be forged on the
// local network, so every answer is a datagram sent to whoever the sender names: the budget keeps
// a member from being used to flood one host, or the network, with them. At most `per_address`
// answers go to one address within a second and at most `per_second` to all; of those,
// `kept_for_new` are kept for addresses not heard from lately, so that a flood from many
// addresses does not silence the answer to a client that has just started, and of those
// `kept_for_own` for such addresses of the member's own networks, which a flood of sources
// never seen before cannot take. An address is heard
// from lately while it keeps asking at least once in `new_after_seconds`, so forged sources that
// keep flooding never count as new again, however many there are up to the addresses kept; a
// flood from more sources than that is bounded by `per_second` all the same. (One answer per
// datagram is the caller's rule: auto_discovery.h.)
//
// Distinct objects: safe. Shared objects: unsafe (the member holds the baton).
#ifndef TOLVANE_PLATFORM_NET_ANSWER_BUDGET_H_
#define TOLVANE_PLATFORM_NET_ANSWER_BUDGET_H_

#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/limits/address_window.h"

namespace tolvane::net {

struct AnswerLimits {
  // Answers to one address within a second. A client asks once when it starts, and again when
  // its user looks for servers.
  int per_address = 3;
  // Answers to all addresses within a second.
  int per_second = 200;
  // Of per_second, the answers only addresses not heard from lately may have.
  int kept_for_new = 50;
  // Of kept_for_new, the answers only new addresses of the member's own networks may have
  // (SetOwnNetworks). A network holds a few hundred addresses, and each is new at most once a
  // new_after_seconds while it keeps asking: however many sources a flood forges elsewhere, and
  // however it forges the network's own after its first second, a client that has just started
  // there is answered.
  int kept_for_own = 25;
  // An address counts as not heard from lately once this long has passed since its last query
  // (answered or not).
  double new_after_seconds = 30;
};

class AnswerBudget {
 public:
  explicit AnswerBudget(AnswerLimits limits = AnswerLimits());

  // Whether an answer to a query from `address` at `now` (seconds of a monotonic clock) fits
  // the budget; one that fits is counted. Every call counts the address as heard from.
  bool Take(const std::string& address, double now);

  // Take in two steps, for a member that looks at a datagram before it raises events for it:
  // Fits counts the address as heard from and answers whether an answer would fit now (nothing
  // counted, `is_new` set for TakeFitted); TakeFitted then takes one as Take would, by what
  // Fits found.
  bool Fits(const std::string& address, double now, bool& is_new);
  bool TakeFitted(const std::string& address, double now, bool is_new);

  // The networks (network_prefix.h) of the member's own addresses. Call before the first Take.
  void SetOwnNetworks(std::vector<std::string> networks) { own_networks_ = std::move(networks); }

 private:
  // The answers in all below which one to `address` fits.
  int Cap(const std::string& address, bool is_new) const;

  struct Heard {
    double last;
    std::list<std::string>::iterator in_order;
  };
  // Counts `address` as heard from at `now`; answers whether it was not heard from lately.
  bool HeardNew(const std::string& address, double now);

  const AnswerLimits limits_;
  // Holds only addresses that were answered, so at most per_second of them a second.
  limits::AddressWindow per_address_;
  // Every address that asked, with when it last did; when full, the addresses heard from
  // longest ago are forgotten first, so a flood that fills it makes only its own sources new
  // again.
  std::unordered_map<std::string, Heard> heard_;
  std::list<std::string> heard_order_;  // least recently heard first
  limits::AddressWindow all_;           // one key: every answer
  std::vector<std::string> own_networks_;
};

}  // namespace tolvane::net

#endif  // TOLVANE_PLATFORM_NET_ANSWER_BUDGET_H_
