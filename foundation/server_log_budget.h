// What clients that have not shown valid credentials may add to the data folder. The log lines
// written while such a client's request is answered (with the LogMessages rows they become) and
// the reports such a client stores are charged to its remote address; once an address has used
// kBytesPerMinute within a minute, its further lines and reports are left out until the minute
// is over, and one line then says how many were left out. Signed-in clients are not charged.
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
  static constexpr double kWindowSeconds = 60;
  // Addresses remembered at most; bounds the memory an attacker with many addresses can use.
  static constexpr size_t kMaxAddresses = 10000;
  // What a LogMessages row costs beyond its text: its time stamp and SQLite's bookkeeping.
  static constexpr int64_t kRowOverhead = 40;

  // `clock`: seconds of a monotonic clock.
  explicit ClientWriteBudget(std::function<double()> clock = limits::AddressWindow::SteadyNow,
                             int64_t bytes_per_minute = kBytesPerMinute);

  // The process-wide budget.
  static ClientWriteBudget& Global();

  // Charges `bytes` to `address`: true when they fit its budget, false when they are to be
  // left out (counted for the summary). Once something of an address is left out, everything
  // else of it is until its minute is over.
  bool Charge(const std::string& address, int64_t bytes);

  // One line per address whose minute with writes left out is over, and takes them:
  // "Left out 12 log lines and reports from 10.0.0.7 without login (over 65536 bytes a
  // minute)".
  std::vector<std::string> TakeSummaries();

  // Forgets every address (tests that share the process-wide budget).
  void ResetForTesting();

 private:
  struct LeftOut {
    double since;
    int64_t count;
  };
  std::string Summary(const std::string& address, int64_t count) const;

  std::function<double()> clock_;
  const int64_t bytes_per_minute_;
  limits::AddressWindow spent_{kWindowSeconds, kMaxAddresses};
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
