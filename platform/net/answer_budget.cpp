#include "platform/net/answer_budget.h"

#include <algorithm>
#include <iterator>

#include "platform/limits/network_prefix.h"

namespace tolvane::net {
namespace {

// Addresses kept per window: more than the answers of a window can name, so the answered
// addresses are never forgotten early; and of those heard from, the sources of a flood from
// thousands of addresses that ask again within new_after_seconds.
constexpr size_t kMaxAddresses = 20000;

}  // namespace

AnswerBudget::AnswerBudget(AnswerLimits limits)
    : limits_(limits), per_address_(1, kMaxAddresses), all_(1, 1) {}

bool AnswerBudget::HeardNew(const std::string& address, double now) {
  auto it = heard_.find(address);
  if (it != heard_.end()) {
    heard_order_.splice(heard_order_.end(), heard_order_, it->second.in_order);
    const bool lately = now - it->second.last < limits_.new_after_seconds;
    it->second.last = now;
    return !lately;
  }
  if (heard_.size() >= kMaxAddresses) {
    heard_.erase(heard_order_.front());
    heard_order_.pop_front();
  }
  heard_order_.push_back(address);
  heard_.emplace(address, Heard{now, std::prev(heard_order_.end())});
  return true;
}

bool AnswerBudget::Take(const std::string& address, double now) {
  bool is_new = false;
  return Fits(address, now, is_new) && TakeFitted(address, now, is_new);
}

int AnswerBudget::Cap(const std::string& address, bool is_new) const {
  if (!is_new) return limits_.per_second - limits_.kept_for_new;
  if (own_networks_.empty() ||
      std::ranges::find(own_networks_, limits::NetworkPrefix(address)) != own_networks_.end())
    return limits_.per_second;
  return limits_.per_second - limits_.kept_for_own;
}

bool AnswerBudget::Fits(const std::string& address, double now, bool& is_new) {
  // An address that asked before and was refused is no newcomer either: it is flooding.
  is_new = HeardNew(address, now);
  if (per_address_.Count(address, now) >= limits_.per_address) return false;
  return all_.Count("", now) < Cap(address, is_new);
}

bool AnswerBudget::TakeFitted(const std::string& address, double now, bool is_new) {
  if (per_address_.Count(address, now) >= limits_.per_address) return false;
  if (all_.Count("", now) >= Cap(address, is_new)) return false;
  per_address_.Add(address, now);
  all_.Add("", now);
  return true;
}

}  // namespace tolvane::net
