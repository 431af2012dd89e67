#include "platform/net/answer_budget.h"

namespace tolvane::net {
namespace {

// Addresses kept per window: more than the answers of a window can name, so the answered
// addresses are never forgotten early.
constexpr size_t kMaxAddresses = 20000;

}  // namespace

AnswerBudget::AnswerBudget(AnswerLimits limits)
    : limits_(limits),
      per_address_(1, kMaxAddresses),
      heard_lately_(limits.new_after_seconds, kMaxAddresses),
      all_(1, 1) {}

bool AnswerBudget::Take(const std::string& address, double now) {
  // An address that asked before and was refused is no newcomer either: it is flooding.
  const bool is_new = heard_lately_.Add(address, now) == 1;
  if (per_address_.Count(address, now) >= limits_.per_address) return false;
  const int cap = is_new ? limits_.per_second : limits_.per_second - limits_.kept_for_new;
  if (all_.Count("", now) >= cap) return false;
  per_address_.Add(address, now);
  all_.Add("", now);
  return true;
}

}  // namespace tolvane::net
