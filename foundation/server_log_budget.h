// What clients that have not shown valid credentials may add to the data folder. The log lines
// written while such a client's request is answered (with the LogMessages rows they become) and
// the reports such a client stores are charged to its remote address; once an address has used
// kBytesPerMinute within a minute, its further lines and reports are left out until the minute
// is over, and one line then says how many were left out. Behind these, all such clients together
// may use kGlobalBytesPerMinute within a minute, so that many addresses cannot add what one may
// not; once that is used, everything of theirs is left out until that minute is over, and one
// line then says how many. Signed-in clients are not charged.
//
// Runs under the baton.
#ifndef TOLVANE_FOUNDATION_SERVER_LOG_BUDGET_H_
#define TOLVANE_FOUNDATION_SERVER_LOG_BUDGET_H_

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/server_log.h"
#include "platform/limits/address_window.h"

namespace tolvane {

class ClientWriteBudget {
 public:
  static constexpr int64_t kBytesPerMinute = 64 * 1024;
  // 32 addresses' budgets: a few MiB a minute at most reach the log and the server database
  // (each written byte counted, a line's row included), whatever the number of addresses.
  static constexpr int64_t kGlobalBytesPerMinute = 2 * 1024 * 1024;
  static constexpr double kWindowSeconds = 60;
  // Addresses remembered at most; bounds the memory an attacker with many addresses can use.
  static constexpr size_t kMaxAddresses = 10000;
  // What a LogMessages row costs beyond its text: its time stamp and SQLite's bookkeeping.
  static constexpr int64_t kRowOverhead = 40;

  // `clock`: seconds of a monotonic clock.
  explicit ClientWriteBudget(std::function<double()> clock = limits::AddressWindow::SteadyNow,
                             int64_t bytes_per_minute = kBytesPerMinute,
                             int64_t global_bytes_per_minute = kGlobalBytesPerMinute);

  // The process-wide budget.
  static ClientWriteBudget& Global();

  // Charges `bytes` to `address` and to all addresses together: true when they fit both
  // budgets, false when they are to be left out (counted for the summary). Once something of an
  // address is left out for its own budget, everything else of it is until its minute is over;
  // once something is left out for the budget of all, everything is until that minute is over.
  bool Charge(const std::string& address, int64_t bytes);

  // One line per address whose minute with writes left out is over, and takes them:
  // "Left out 12 log lines and reports from 10.0.0.7 without login (over 65536 bytes a
  // minute)"; and for the budget of all, "Left out 3000 log lines and reports from all addresses
  // together without login (over 2097152 bytes a minute)".
  std::vector<std::string> TakeSummaries();

  // Forgets every address (tests that share the process-wide budget).
  void ResetForTesting();

 private:
  struct LeftOut {
    double since;
    int64_t count;
  };
  static std::string Summary(const std::string& from, int64_t count, int64_t limit);
  // Whether `bytes` fit the budget of all at `now`; counts them when they do, and counts a
  // left-out write when they do not.
  bool ChargeAll(int64_t bytes, double now);
  // The summary of the budget of all when its minute is over.
  void TakeSummaryOfAll(double now);

  std::function<double()> clock_;
  const int64_t bytes_per_minute_;
  const int64_t global_bytes_per_minute_;
  limits::AddressWindow spent_{kWindowSeconds, kMaxAddresses};
  // The budget of all, as one entry.
  limits::AddressWindow spent_by_all_{kWindowSeconds, 1};
  int64_t left_out_of_all_ = 0;  // writes left out in the current minute of all
  std::unordered_map<std::string, LeftOut> left_out_;
  double next_due_ = 0;  // no summary is due before
  std::vector<std::string> due_;
};

// Holds the lines `context` is asked to log on this thread while one request of the client at
// `address` is answered, until it is known whether the client showed valid credentials:
// Authenticated() writes them as they came and lets later ones through; otherwise the scope's
// end charges them to `budget` and writes those that fit. Every scope's end then writes the
// summary lines due. Lines logged with ClientCharge::kKept are written in their place whatever
// the budget says. A scope opened inside another takes over until it ends.
class ClientLogScope {
 public:
  explicit ClientLogScope(std::string address, ServerContext& context = ServerContext::Global(),
                          ClientWriteBudget& budget = ClientWriteBudget::Global());
  ~ClientLogScope();
  ClientLogScope(const ClientLogScope&) = delete;
  ClientLogScope& operator=(const ClientLogScope&) = delete;

  // The client of this thread's current request showed valid credentials. No effect without a
  // scope.
  static void Authenticated();
  // Whether Authenticated() was called in this scope.
  bool authenticated() const { return authenticated_; }

  // Charges a record of `bytes` that the client is about to store: false when it is to be left
  // out. Always true once authenticated.
  bool Charge(int64_t bytes);

 private:
  friend class ServerContext;
  // The scope of this thread that holds lines for `context`, or nullptr.
  static ClientLogScope* Holding(const ServerContext& context);

  const std::string address_;
  ServerContext& context_;
  ClientWriteBudget& budget_;
  ClientLogScope* const outer_;
  bool authenticated_ = false;
  std::vector<ServerContext::Line> held_;
};

}  // namespace tolvane

#endif  // TOLVANE_FOUNDATION_SERVER_LOG_BUDGET_H_
