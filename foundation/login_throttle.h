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
// account exists, so the throttle tells nothing about which accounts exist. The names' table is
// bounded; when it is full it forgets first the names furthest from the limit, so failing other
// names never resets a name's count (NameFailures below). A refused name stays refused until its
// refusal ends however many other names are refused (RefusalFilter below), and each name keeps
// the addresses that last logged into it however many logins other names have
// (TrustedAddresses below).
//
// A check is counted before it is made: Begin reserves its place towards the address's and the
// name's limits before the password is hashed, and End gives it back when the password was right,
// so that guesses that arrive together get no more checks than guesses one after another.
//
// Safe from any thread: own lock, taken after the baton. Check, Begin and Failed may log, so they
// run under the baton; Refuses, BeginWithoutBaton, End and Succeeded need no baton (logins checked
// without it), and the lines End makes wait for the next of those that hold it.
#ifndef TOLVANE_FOUNDATION_LOGIN_THROTTLE_H_
#define TOLVANE_FOUNDATION_LOGIN_THROTTLE_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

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
  static constexpr size_t kMaxTrusted = 20000;
  // The latest addresses of each name that stay trusted whatever other names do: a person's
  // few computers. kMaxTrusted / kTrustedPerName accounts keep them all at once.
  static constexpr size_t kTrustedPerName = 8;
  // Slots of the filter that keeps the refusals of names beyond the kMaxNames kept by name: 4 MiB,
  // taken at the first such refusal. With 20,000 refusals in it, about 1 name in 700 that
  // nobody guessed is taken for refused (a false refusal lasts at most kRefuseSeconds, and the
  // name's own addresses are still let in).
  static constexpr size_t kRefusalSlots = size_t{1} << 20;
  // A name's "being guessed" line comes at most once per this many seconds, and all names
  // together give at most kMaxGuessLines such lines of their own in that time. The names whose
  // line does not fit are named together, kNamesPerGroupLine to a line, with the first login
  // checked once that time is over, so that every guessed name is named within about a minute
  // however many others are guessed, and the log grows by a few bytes a name.
  static constexpr double kGuessLineSeconds = 60;
  static constexpr int kMaxGuessLines = 10;
  static constexpr size_t kNamesPerGroupLine = 100;
  // Failed logins of every name, below its limit or not, are logged together once this many
  // seconds have passed since the first of them (with the next login checked, or the server's
  // next periodic look): per name, how many and from which addresses, the first
  // kReportedAddresses of them named. So slow guessing from fresh addresses leaves lines naming
  // the account and the addresses. At most kReportedNames names are named in one report (those
  // with the most failures), kNamesPerGroupLine to a line; the rest are counted.
  static constexpr double kFailureReportSeconds = 300;
  static constexpr size_t kReportedAddresses = 5;
  static constexpr size_t kReportedNames = 1000;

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
  // What Check would refuse now, without counting anything. Needs no baton.
  Refusal Refuses(const std::string& address, const std::string& name, double now) EXCLUDES(mu_);
  // Records a failed login. The failure that starts an address's throttling logs "Logins from
  // <address> throttled after 10 failures"; one that starts a name's logs that logins for it are
  // being guessed (on a line of its own, or grouped with others when many names are guessed).
  void Failed(const std::string& address, const std::string& name, double now) REQUIRES(baton)
      EXCLUDES(mu_);
  // Records a successful login: `address` is exempt from `name`'s throttle for kTrustSeconds.
  // Needs no baton.
  void Succeeded(const std::string& address, const std::string& name, double now) EXCLUDES(mu_);

  // How long Begin waits for the checks in progress to end before it refuses.
  static constexpr double kReserveWaitSeconds = 2;
  // A check that Begin let begin, counted as a failure of its address and name until End.
  struct Reservation {
    Verdict verdict;  // refusal kNone: reserved, to be ended with End
    // It took over a failure that a check without the baton already counted for the same
    // address and name (its request, checked again): a wrong password is not counted again.
    bool credited = false;
    bool counts_name = false;  // it counts towards the name's limit (an untrusted address)
  };
  // Check, and when it refuses nothing, a reservation. While the failures and the checks in
  // progress of the address (or of the name, unless the address is trusted for it) reach the
  // limit, waits for those checks to end, up to kReserveWaitSeconds; refused after that as the
  // limit refuses. Every check in progress must end without the baton (see End).
  Reservation Begin(const std::string& address, const std::string& name, double now) REQUIRES(baton)
      EXCLUDES(mu_);
  // Refuses, and when it refuses nothing, a reservation without waiting: a refusal (nothing
  // reserved) also while the checks in progress reach a limit; the whole path's Begin decides
  // then. Takes a credit as Begin does (a request offered without the baton twice). Needs no
  // baton.
  Reservation BeginWithoutBaton(const std::string& address, const std::string& name, double now)
      EXCLUDES(mu_);
  enum class Outcome {
    kRight,      // gives the count back; Succeeded
    kWrong,      // counted as Failed counts
    kUnchecked,  // gives the count back (the check could not be made)
  };
  // Ends a reservation. `again`: a wrong password whose request is checked again (a check
  // without the baton), whose next Begin then takes the failure over as a credit. Needs no
  // baton.
  void End(const std::string& address, const std::string& name, double now,
           const Reservation& reservation, Outcome outcome, bool again = false) EXCLUDES(mu_);

  // A reservation of the process-wide throttle that ends as kUnchecked unless it was ended (a
  // check that could not be made: a query that failed, an exception).
  class Pending {
   public:
    Pending(std::string address, std::string name, const Reservation& reservation)
        : address_(std::move(address)), name_(std::move(name)), reservation_(reservation) {}
    ~Pending() { End(Outcome::kUnchecked); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    Refusal refusal() const { return reservation_.verdict.refusal; }
    const Verdict& verdict() const { return reservation_.verdict; }
    void End(Outcome outcome, bool again = false) {
      if (ended_) return;
      ended_ = true;
      Global().End(address_, name_, Now(), reservation_, outcome, again);
    }

   private:
    const std::string address_, name_;
    const Reservation reservation_;
    bool ended_ = false;
  };

  // Forgets every failure, refusal and trusted address (benchmarks of the checked path, and test
  // fixtures that share the process).
  void ResetForTesting() EXCLUDES(mu_);

  // Writes the lines that are due at `now` (the failed-logins report, and the guessed names
  // waiting for the next minute) without waiting for a login: the server's periodic look calls
  // it.
  void WriteDueLines(double now) REQUIRES(baton) EXCLUDES(mu_);

  // What the tables hold, for tests of their bounds.
  struct Sizes {
    size_t refused_names;  // kept by name, beside those in the filter
    size_t trusted_pairs;
    size_t reported_names;  // in the coming failed-logins report
  };
  Sizes SizesForTesting() EXCLUDES(mu_);

  // Failed logins per login name within a window, for at most `max_names` names. When the table
  // is full, a new name's failure makes room by forgetting a name whose window is over, else the
  // name with the fewest failures (the oldest of those): a name near the limit is forgotten only
  // once every other name remembered is as near. When every name remembered is one failure from
  // the limit, the new name is not remembered but counted as having reached it, so a spray of
  // names never lets one be guessed unbounded. Names that reach the limit leave the table (the
  // throttle refuses them). Distinct objects: safe. Shared objects: unsafe.
  class NameFailures {
   public:
    NameFailures(double window_seconds, size_t max_names, int64_t limit)
        : window_(window_seconds), max_names_(max_names), limit_(limit) {}
    // Counts a failure of `name` at `now`; answers the failures its window holds.
    int64_t Add(const std::string& name, double now);
    // The failures of `name` that its window holds at `now`; a name that would not be
    // remembered (Add) counts one below the limit.
    int64_t Count(const std::string& name, double now) const;
    void Forget(const std::string& name);
    void Clear();
    size_t size() const { return entries_.size(); }

   private:
    struct Entry {
      double start;
      int64_t count;
    };
    using Entries = std::unordered_map<std::string, Entry>;
    // Forgets one name to make room; false when every name is one failure from the limit.
    bool MakeRoom(double now);
    void Unrank(Entries::iterator it);
    void Rank(Entries::iterator it);

    const double window_;
    const size_t max_names_;
    const int64_t limit_;
    Entries entries_;
    // The same names in the orders they are forgotten in; the views are of entries_' keys,
    // which stay put while their entry lives.
    std::set<std::tuple<double, std::string_view>> by_start_;
    std::set<std::tuple<int64_t, double, std::string_view>> by_count_;
  };

  // Ends of refusals by name in a fixed number of slots: a name's end is put in two slots chosen
  // by its hash, each holding the latest end put in it, and read back as the earlier of its two.
  // So a name put in reads as refused until at least its end (a whole second later at most),
  // whatever else is put in; a name never put in reads as refused only while both its slots
  // hold later ends of others. Distinct objects: safe. Shared objects: unsafe.
  class RefusalFilter {
   public:
    explicit RefusalFilter(size_t slots) : slots_(slots) {}
    void Refuse(std::string_view name, double until);
    // The end of `name`'s refusal; 0 when it was never refused.
    double RefusedUntil(std::string_view name) const;
    void Clear() { ends_ = {}; }

   private:
    std::pair<size_t, size_t> Slots(std::string_view name) const;

    const size_t slots_;        // a power of two
    std::vector<uint32_t> ends_;  // whole seconds rounded up; empty until the first Refuse
  };

  // The addresses that logged into each name, with the time of their last login, for
  // `lifetime` seconds. Each name keeps its `kept_per_name` latest whatever other names do;
  // beyond those the pairs of all names are at most `max_pairs`, and a new one makes room by
  // forgetting the oldest address of the name holding the most (so an account logged into
  // from thousands of addresses gives up its own). Distinct objects: safe. Shared objects:
  // unsafe.
  class TrustedAddresses {
   public:
    TrustedAddresses(double lifetime, size_t max_pairs, size_t kept_per_name)
        : lifetime_(lifetime), max_pairs_(max_pairs), kept_per_name_(kept_per_name) {}
    void Add(const std::string& name, const std::string& address, double now);
    bool Trusted(const std::string& name, const std::string& address, double now) const;
    void Clear();
    size_t size() const { return pairs_; }

   private:
    struct Addresses {
      std::unordered_map<std::string, double> last_login;
      // The same, oldest first; the views are of last_login's keys.
      std::set<std::pair<double, std::string_view>> by_time;
    };
    using Names = std::unordered_map<std::string, Addresses>;
    // Forgets the oldest address of `it`, and the name when none is left.
    void ForgetOldest(Names::iterator it);

    const double lifetime_;
    const size_t max_pairs_;
    const size_t kept_per_name_;
    Names names_;
    // Names by how many addresses they hold; views of names_' keys.
    std::set<std::pair<size_t, std::string_view>> by_size_;
    size_t pairs_ = 0;
  };

 private:
  struct Guessed {
    double refused_until = 0;
    double counted_since = 0;  // start of the time `attempts` covers
    bool reported = false;     // a "being guessed" line was written at counted_since
    int64_t attempts = 0;      // failed and refused logins since counted_since
  };

  // The key of a login name.
  static std::string NameKey(const std::string& name);
  // The end of `name`'s refusal, kept by name or in the filter (0 when never refused); its
  // entry in guessed_, or nullptr.
  double NameRefusedUntil(const std::string& name, Guessed** entry) REQUIRES(mu_);
  // Refuses `name` until `until` (a new entry starts as `fresh`), making room in guessed_ when
  // it is full.
  Guessed& RefuseName(const std::string& name, double now, const Guessed& fresh, double until)
      REQUIRES(mu_);
  // Check of the key `name`, its lines held.
  Verdict CheckLocked(const std::string& address, const std::string& name, double now)
      REQUIRES(mu_);
  // Writes the name's "being guessed" line when one is due, or puts the name among those to
  // be named together when this minute's lines are used up.
  void ReportGuessing(const std::string& name, Guessed& guessed, double now) REQUIRES(mu_);
  // Starts a new minute of lines once the last is over, naming the names left waiting.
  void WriteWaitingNames(double now) REQUIRES(mu_);
  // How often a name was tried since its last line, and in how many seconds; starts its next
  // count.
  struct GuessCount {
    int64_t attempts;
    int64_t seconds;
  };
  static GuessCount TakeCount(Guessed& guessed, double now);
  // Counts a failed login for the failed-logins report.
  void NoteFailure(const std::string& address, const std::string& name, double now)
      REQUIRES(mu_);
  // Writes the failed-logins report when it is due, and starts the next.
  void ReportFailures(double now) REQUIRES(mu_);
  // Counts a failed login of the key `name` (NameKey): Failed without its lines written.
  void CountFailure(const std::string& address, const std::string& name, double now) REQUIRES(mu_);
  // The lines made so far go to the log.
  void WriteHeldLines() REQUIRES(baton, mu_);
  // Reserves a check of the key `name` when the failures and the checks in progress leave room
  // (kNone in `reservation`, credited when it took over a credit); else why not (kAddress or
  // kName, for a limit that the checks in progress reach). False when it was refused already
  // (the refusal is in `reservation`).
  void Reserve(const std::string& address, const std::string& name, double now, bool take_credit,
               Reservation& reservation) REQUIRES(mu_);

  ServerContext& context_;
  Mutex mu_;
  CondVar ended_{&mu_};  // a check in progress ended
  // Lines made under mu_, written by the next call that holds the baton.
  std::vector<std::string> held_lines_ GUARDED_BY(mu_);
  // Checks in progress per address, and per name of those that count towards it (from an
  // address not trusted for it).
  std::unordered_map<std::string, int64_t> checking_addresses_ GUARDED_BY(mu_);
  std::unordered_map<std::string, int64_t> checking_names_ GUARDED_BY(mu_);
  // Failures that checks without the baton counted, per address and name (joined by a NUL), and
  // when, for the whole path's check of the same request to take over (Reservation::credited).
  // A credit never taken (the client left) lapses after kWindowSeconds.
  std::unordered_map<std::string, std::pair<int64_t, double>> credits_ GUARDED_BY(mu_);
  limits::AddressWindow failures_ GUARDED_BY(mu_){kWindowSeconds, kMaxAddresses};
  // Address -> end of its refusal.
  std::unordered_map<std::string, double> refused_until_ GUARDED_BY(mu_);
  NameFailures name_failures_ GUARDED_BY(mu_){kWindowSeconds, kMaxNames, kMaxFailures};
  std::unordered_map<std::string, Guessed> guessed_ GUARDED_BY(mu_);
  // guessed_ by the end of the refusal: the first gives way when it is full. Views of its keys.
  std::set<std::pair<double, std::string_view>> guessed_by_end_ GUARDED_BY(mu_);
  // Refusals that did not fit in guessed_.
  RefusalFilter refused_names_ GUARDED_BY(mu_){kRefusalSlots};
  TrustedAddresses trusted_ GUARDED_BY(mu_){kTrustSeconds, kMaxTrusted, kTrustedPerName};
  // The window of the "being guessed" lines of all names together.
  double lines_since_ GUARDED_BY(mu_) = 0;
  int lines_written_ GUARDED_BY(mu_) = 0;
  // Names whose line did not fit in this minute's, with their count when they were put here
  // (should the name be forgotten before its line).
  std::map<std::string, int64_t> waiting_ GUARDED_BY(mu_);
  // The failed-logins report being gathered: per name, the failures and the first addresses.
  struct FailedName {
    int64_t failures = 0;
    std::vector<std::string> addresses;  // at most kReportedAddresses
    bool more_addresses = false;
  };
  std::unordered_map<std::string, FailedName> failed_names_ GUARDED_BY(mu_);
  // Failures of names that did not fit in failed_names_ (kMaxNames), and since when.
  int64_t unlisted_failures_ GUARDED_BY(mu_) = 0;
  double failures_since_ GUARDED_BY(mu_) = 0;
  bool failures_noted_ GUARDED_BY(mu_) = false;
};

}  // namespace tolvane

#endif  // TOLVANE_FOUNDATION_LOGIN_THROTTLE_H_
