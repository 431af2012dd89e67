// Throttling of password guesses, shared by the client API and the portal's login form.
//
// Per address: after kMaxFailures failed logins from one remote address within a minute, logins
// from that address are refused for kRefuseSeconds without the password being checked (the
// right one too).
//
// Per login name: after kMaxFailures failed logins for one login name within a minute, from all
// addresses together, logins for that name are refused for kRefuseSeconds, except from addresses
// that logged into it successfully within kTrustSeconds; so guessing from many addresses is
// bounded while the account's owner keeps logging in. The name is the key whether or not such an
// account exists, so the throttle tells nothing about which accounts exist.
//
// Safe from any thread: own lock, taken after the baton. Check and Failed may log, so they run
// under the baton; Refuses and Succeeded need no baton (logins checked without it).
#ifndef TOLVANE_FOUNDATION_LOGIN_THROTTLE_H_
#define TOLVANE_FOUNDATION_LOGIN_THROTTLE_H_

#include <cstdint>
#include <string>
#include <unordered_map>

#include "foundation/server_log.h"
#include "platform/limits/address_window.h"
#include "platform/threads/baton.h"
#include "platform/threads/mutex.h"

namespace tolvane {

class LoginThrottle {
 public:
  static constexpr int kMaxFailures = 10;
  static constexpr double kWindowSeconds = 60;
  static constexpr double kRefuseSeconds = 60;
  // How long a successful login exempts its address from its account's throttle. A day covers
  // a client that is left running; a guesser that shares no address with the owner gains none.
  static constexpr double kTrustSeconds = 24 * 60 * 60;
  // Addresses, login names and trusted pairs remembered at most; bounds the memory an attacker
  // with many addresses or names can use.
  static constexpr size_t kMaxAddresses = 10000;
  static constexpr size_t kMaxNames = 10000;
  static constexpr size_t kMaxTrusted = 10000;
  // A name's "being guessed" line comes at most once per this many seconds, and all names
  // together give at most kMaxGuessLines such lines in that time; a name's line that does not
  // fit comes later, with its count grown.
  static constexpr double kGuessLineSeconds = 60;
  static constexpr int kMaxGuessLines = 10;

  // Why a login is refused without its password being checked.
  enum class Refusal { kNone, kAddress, kName };
  struct Verdict {
    Refusal refusal = Refusal::kNone;
    double seconds_left = 0;  // until a login may be tried again
  };

  // Logs to `context`, which must outlive the throttle.
  explicit LoginThrottle(ServerContext& context = ServerContext::Global()) : context_(context) {}

  // What a person trying to log in is told of a refusal: "Too many failed logins from this
  // address; try again in 42 s." or "... for this login name; ...", whole seconds rounded up.
  // "" for kNone.
  static std::string Explain(const Verdict& verdict);

  // The process-wide throttle.
  static LoginThrottle& Global();
  // Seconds of a monotonic clock.
  static double Now();

  // Whether a login for `name` from `address` at `now` is refused without checking its
  // password, and for how long. A refusal for the name is counted towards its next "being
  // guessed" line.
  Verdict Check(const std::string& address, const std::string& name, double now) REQUIRES(baton)
      EXCLUDES(mu_);
  // Whether Check would refuse now, without counting anything. Needs no baton.
  bool Refuses(const std::string& address, const std::string& name, double now) EXCLUDES(mu_);
  // Records a failed login. The failure that starts an address's throttling logs "Logins from
  // <address> throttled after 10 failures"; one that starts a name's logs that logins for it are
  // being guessed.
  void Failed(const std::string& address, const std::string& name, double now) REQUIRES(baton)
      EXCLUDES(mu_);
  // Records a successful login: `address` is exempt from `name`'s throttle for kTrustSeconds.
  // Needs no baton.
  void Succeeded(const std::string& address, const std::string& name, double now) EXCLUDES(mu_);

  // Forgets every failure, refusal and trusted address (benchmarks of the checked path).
  void ResetForTesting() EXCLUDES(mu_);

 private:
  struct Guessed {
    double refused_until = 0;
    double counted_since = 0;  // start of the time `attempts` covers
    bool reported = false;     // a "being guessed" line was written at counted_since
    int64_t attempts = 0;      // failed and refused logins since counted_since
  };

  // The key of a login name.
  static std::string NameKey(const std::string& name);
  // Address and name of a trusted pair, in one key.
  static std::string TrustKey(const std::string& address, const std::string& name);
  bool Trusted(const std::string& address, const std::string& name, double now) const REQUIRES(mu_);
  // Writes the name's "being guessed" line when one is due.
  void ReportGuessing(const std::string& name, Guessed& guessed, double now) REQUIRES(baton, mu_);

  ServerContext& context_;
  Mutex mu_;
  limits::AddressWindow failures_ GUARDED_BY(mu_){kWindowSeconds, kMaxAddresses};
  // Address -> end of its refusal.
  std::unordered_map<std::string, double> refused_until_ GUARDED_BY(mu_);
  limits::AddressWindow name_failures_ GUARDED_BY(mu_){kWindowSeconds, kMaxNames};
  std::unordered_map<std::string, Guessed> guessed_ GUARDED_BY(mu_);
  // TrustKey -> time of the pair's last successful login.
  std::unordered_map<std::string, double> trusted_ GUARDED_BY(mu_);
  // The window of the "being guessed" lines of all names together.
  double lines_since_ GUARDED_BY(mu_) = 0;
  int lines_written_ GUARDED_BY(mu_) = 0;
};

}  // namespace tolvane

#endif  // TOLVANE_FOUNDATION_LOGIN_THROTTLE_H_
