// Throttling of password guesses, shared by the client API and the portal's login form: after
// kMaxFailures failed logins from one remote address within a minute, logins from that address
// are refused for kRefuseSeconds without the password being checked (the right one too). Other
// addresses are not affected, so an attacker cannot lock the administrator out.
//
// Runs under the baton.
#ifndef TOLVANE_FOUNDATION_LOGIN_THROTTLE_H_
#define TOLVANE_FOUNDATION_LOGIN_THROTTLE_H_

#include <string>
#include <unordered_map>

#include "platform/limits/address_window.h"
#include "platform/threads/baton.h"

namespace tolvane {

class LoginThrottle {
 public:
  static constexpr int kMaxFailures = 10;
  static constexpr double kWindowSeconds = 60;
  static constexpr double kRefuseSeconds = 60;
  // Addresses remembered at most; bounds the memory an attacker with many addresses can use.
  static constexpr size_t kMaxAddresses = 10000;

  // The process-wide throttle.
  static LoginThrottle& Global();
  // Seconds of a monotonic clock.
  static double Now();

  // Whether a login from `address` at `now` is refused without checking its password.
  bool Refused(const std::string& address, double now) REQUIRES(baton);
  // Records a failed login. The failure that starts throttling logs "Logins from <address>
  // throttled after 10 failures" and answers true.
  bool Failed(const std::string& address, double now) REQUIRES(baton);

 private:
  limits::AddressWindow failures_{kWindowSeconds, kMaxAddresses};
  // Address -> end of its refusal.
  std::unordered_map<std::string, double> refused_until_;
};

}  // namespace tolvane

#endif  // TOLVANE_FOUNDATION_LOGIN_THROTTLE_H_
