// Counts events (or amounts, such as bytes) per remote address in windows of time, for limits
// that one address must not exceed (failed logins, script-error reports, log bytes). The number of
// addresses kept is bounded, so an attacker with many addresses costs a fixed amount of memory.
// The web host, the log and the login checks all count this way, so it belongs to none of them.
//
// Distinct objects: safe. Shared objects: unsafe (callers hold the baton).
#ifndef TOLVANE_PLATFORM_LIMITS_ADDRESS_WINDOW_H_
#define TOLVANE_PLATFORM_LIMITS_ADDRESS_WINDOW_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace tolvane::limits {

class AddressWindow {
 public:
  // A window starts with an address's first event and lasts `window_seconds`; at most
  // `max_addresses` addresses are kept (those whose window is over go first, then all).
  AddressWindow(double window_seconds, size_t max_addresses)
      : window_(window_seconds), max_addresses_(max_addresses) {}

  // Seconds of a monotonic clock: a `now` for the calls below.
  static double SteadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // Counts `amount` for `address` at `now` (seconds from any fixed origin) and answers the total
  // its window holds, this one included.
  int64_t Add(const std::string& address, double now, int64_t amount = 1) {
    auto it = entries_.find(address);
    if (it == entries_.end()) {
      if (entries_.size() >= max_addresses_) Sweep(now);
      it = entries_.emplace(address, Entry{now, 0}).first;
    } else if (now - it->second.start >= window_) {
      it->second = Entry{now, 0};
    }
    return it->second.count += amount;
  }

  // How many events the window of `address` holds at `now`.
  int64_t Count(const std::string& address, double now) const {
    auto it = entries_.find(address);
    if (it == entries_.end() || now - it->second.start >= window_) return 0;
    return it->second.count;
  }

  void Forget(const std::string& address) { entries_.erase(address); }
  void Clear() { entries_.clear(); }

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    double start;
    int64_t count;
  };

  void Sweep(double now) {
    std::erase_if(entries_, [&](const auto& e) { return now - e.second.start >= window_; });
    // Still full: many addresses at once; starting afresh is the bounded choice.
    if (entries_.size() >= max_addresses_) entries_.clear();
  }

  const double window_;
  const size_t max_addresses_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace tolvane::limits

#endif  // TOLVANE_PLATFORM_LIMITS_ADDRESS_WINDOW_H_
