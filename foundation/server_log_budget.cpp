/*
 * Charges what clients without a login write against a per-address budget and a shared budget per
 * minute, leaves out what does not fit, and turns the counts of left-out writes into summary
 * lines. ClientWriteBudget keeps spent bytes in two AddressWindow tables, one keyed by address and
 * one with a single key for all addresses. Charge checks the address's budget first and only then
 * the shared one. ClientLogScope holds a request's lines until Authenticated() or its end, which
 * charges them, adds due summaries and queues everything to the context. Scopes chain through a
 * thread-local pointer, so they must end in reverse order of opening.
 */
#include "foundation/server_log_budget.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tolvane {

namespace {
constexpr char kAll[] = "";  // the one key of the budget of all
}  // namespace

ClientWriteBudget::ClientWriteBudget(std::function<double()> clock, int64_t bytes_per_minute,
                                     int64_t global_bytes_per_minute)
    : clock_(std::move(clock)),
      bytes_per_minute_(bytes_per_minute),
      global_bytes_per_minute_(global_bytes_per_minute) {}

ClientWriteBudget& ClientWriteBudget::Global() {
  static ClientWriteBudget* const budget = new ClientWriteBudget();  // used until exit
  return *budget;
}

bool ClientWriteBudget::Charge(const std::string& address, int64_t bytes) {
  const double now = clock_();
  const int64_t spent = spent_.Count(address, now);
  auto left = left_out_.find(address);
  if (left != left_out_.end()) {
    // While the address's window still counts bytes, every further write is only counted, whatever
    // its size.
    if (spent > 0) {
      ++left->second.count;
      return false;
    }
    // Its minute is over: the summary is due.
    due_.push_back(Summary(address, left->second.count, bytes_per_minute_));
    left_out_.erase(left);
  }
  // With a budget of 100, writes of 60 and then 40 fit (100 <= 100); a further 1 does not.
  if (spent + bytes <= bytes_per_minute_) {
    // Left out for the budget of all, it costs the address nothing.
    if (!ChargeAll(bytes, now)) return false;
    spent_.Add(address, now, bytes);
    return true;
  }
  // Opening a window even for a write larger than the whole budget gives the address a minute to
  // wait out; without it, spent stays 0 and the next call would give the summary at once.
  if (spent == 0) spent_.Add(address, now, bytes);  // starts its minute
  if (left_out_.size() >= kMaxAddresses) {
    // Many addresses at once: their summaries now, so that the table stays bounded.
    for (const auto& [other, entry] : left_out_)
      due_.push_back(Summary(other, entry.count, bytes_per_minute_));
    left_out_.clear();
  }
  // An empty table leaves next_due_ stale, so it restarts from this entry.
  if (left_out_.empty()) next_due_ = now + kWindowSeconds;
  left_out_.emplace(address, LeftOut{now, 1});
  next_due_ = std::min(next_due_, now + kWindowSeconds);
  return false;
}

bool ClientWriteBudget::ChargeAll(int64_t bytes, double now) {
  TakeSummaryOfAll(now);
  const int64_t spent = spent_by_all_.Count(kAll, now);
  // A nonzero left_out_of_all_ refuses everything until TakeSummaryOfAll finds the shared window
  // empty and resets it.
  if (left_out_of_all_ == 0 && spent + bytes <= global_bytes_per_minute_) {
    spent_by_all_.Add(kAll, now, bytes);
    return true;
  }
  if (spent == 0) spent_by_all_.Add(kAll, now, bytes);  // starts its minute
  ++left_out_of_all_;
  return false;
}

void ClientWriteBudget::TakeSummaryOfAll(double now) {
  if (left_out_of_all_ == 0 || spent_by_all_.Count(kAll, now) > 0) return;
  due_.push_back(Summary("all addresses together", left_out_of_all_, global_bytes_per_minute_));
  left_out_of_all_ = 0;
}

std::vector<std::string> ClientWriteBudget::TakeSummaries() {
  const double now = clock_();
  TakeSummaryOfAll(now);
  if (!left_out_.empty() && now >= next_due_) {
    next_due_ = std::numeric_limits<double>::infinity();
    for (auto it = left_out_.begin(); it != left_out_.end();) {
      // A minute started no later than its first left-out write.
      if (now - it->second.since >= kWindowSeconds || spent_.Count(it->first, now) == 0) {
        due_.push_back(Summary(it->first, it->second.count, bytes_per_minute_));
        it = left_out_.erase(it);
      } else {
        // The earliest pending deadline lets later calls skip the scan until then.
        next_due_ = std::min(next_due_, it->second.since + kWindowSeconds);
        ++it;
      }
    }
  }
  // Leaves due_ empty, so each summary is returned once.
  return std::exchange(due_, {});
}

void ClientWriteBudget::ResetForTesting() {
  spent_.Clear();
  spent_by_all_.Clear();
  left_out_of_all_ = 0;
  left_out_.clear();
  due_.clear();
}

std::string ClientWriteBudget::Summary(const std::string& from, int64_t count, int64_t limit) {
  return "Left out " + std::to_string(count) +
         (count == 1 ? " log line or report from " : " log lines and reports from ") + from +
         " without login (over " + std::to_string(limit) + " bytes a minute)";
}

namespace {
thread_local ClientLogScope* current_scope = nullptr;
}  // namespace

ClientLogScope::ClientLogScope(std::string address, ServerContext& context,
                               ClientWriteBudget& budget)
    : address_(std::move(address)), context_(context), budget_(budget), outer_(current_scope) {
  current_scope = this;
}

ClientLogScope::~ClientLogScope() {
  // Restored first, so lines logged while this scope ends go to the outer scope or straight to the
  // context.
  current_scope = outer_;
  try {
    std::vector<ServerContext::Line> lines;
    // Lines of an authenticated request are written already; held_ is empty.
    for (ServerContext::Line& line : held_) {
      // A 10-character line with its row costs 12 + 10 + 40 = 62 bytes.
      int64_t bytes = static_cast<int64_t>(line.text.size()) + 2;  // and its line end
      if (line.row_time)
        bytes += static_cast<int64_t>(line.text.size()) + ClientWriteBudget::kRowOverhead;
      // Lines not marked charged pass without touching the budget.
      if (!line.charged || budget_.Charge(address_, bytes)) lines.push_back(std::move(line));
    }
    for (const std::string& summary : budget_.TakeSummaries())
      lines.push_back(context_.MakeLine(summary, true, ClientCharge::kKept));
    context_.Queue(std::move(lines));
  } catch (...) {
    // As a log call: the lines are lost, silently.
  }
}

void ClientLogScope::Authenticated() {
  ClientLogScope* scope = current_scope;
  if (scope == nullptr || scope->authenticated_) return;
  scope->authenticated_ = true;
  // The held lines go out in their original order. Holding() then returns nullptr for this scope,
  // so later lines are not held.
  scope->context_.Queue(std::exchange(scope->held_, {}));
}

bool ClientLogScope::Charge(int64_t bytes) {
  return authenticated_ || budget_.Charge(address_, bytes);
}

ClientLogScope* ClientLogScope::Holding(const ServerContext& context) {
  ClientLogScope* scope = current_scope;
  // A scope holds lines only for its own context; other contexts write directly.
  return scope != nullptr && !scope->authenticated_ && &scope->context_ == &context ? scope
                                                                                    : nullptr;
}

}  // namespace tolvane
