/*
 * Throttles repeated failed logins per client address and per login name, keeping every count in
 * memory under the mutex mu_. A caller either checks with Check or Refuses, or reserves with Begin
 * or BeginWithoutBaton and then calls End with the same reservation, which releases the
 * in-progress counts and records the outcome; Failed and Succeeded record outcomes directly.
 * Failures count within windows of kWindowSeconds. Reaching kMaxFailures refuses the address or
 * the name for kRefuseSeconds, but a refused name stays open to addresses that logged into it
 * within the trust lifetime. Log lines are collected in held_lines_ and written by WriteHeldLines
 * while mu_ is held.
 */
#include "foundation/login_throttle.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <tuple>
#include <vector>

#include "platform/text/text.h"

namespace tolvane {

LoginThrottle& LoginThrottle::Global() {
  // Never deleted, so no destructor runs for it at exit.
  static LoginThrottle* const throttle = new LoginThrottle();  // used until exit
  return *throttle;
}

double LoginThrottle::Now() { return limits::AddressWindow::SteadyNow(); }

std::string LoginThrottle::Explain(const Verdict& verdict) {
  if (verdict.refusal == Refusal::kNone) return "";
  // Rounded up and at least 1: 0.2 s left reads "1 s" and 2.1 s reads "3 s".
  const auto seconds = static_cast<int64_t>(std::ceil(verdict.seconds_left));
  return std::string("Too many failed logins ") +
         (verdict.refusal == Refusal::kAddress ? "from this address" : "for this login name") +
         "; try again in " + std::to_string(std::max<int64_t>(seconds, 1)) + " s.";
}

LoginThrottle::Verdict LoginThrottle::Check(const std::string& address,
                                            const std::string& given_name, double now) {
  AssertBatonHeld();
  const std::string name = NameKey(given_name);
  MutexLock lock(&mu_);
  // WriteHeldLines runs with mu_ still held, so lines from different callers do not interleave.
  const Verdict verdict = CheckLocked(address, name, now);
  WriteHeldLines();
  return verdict;
}

LoginThrottle::Verdict LoginThrottle::CheckLocked(const std::string& address,
                                                  const std::string& name, double now) {
  // Due reports are flushed on every check as well as on failures.
  WriteWaitingNames(now);
  ReportFailures(now);
  if (auto it = refused_until_.find(address); it != refused_until_.end()) {
    if (now < it->second) return {Refusal::kAddress, it->second - now};
    // An address refusal that has ended is erased when it is first seen.
    refused_until_.erase(it);
  }
  Guessed* guessed = nullptr;
  const double until = NameRefusedUntil(name, &guessed);
  // trusted_ lets a refused name through from an address that logged into it within the trust
  // lifetime.
  if (now >= until || trusted_.Trusted(name, address, now)) return {};
  // A refusal kept only in the filter (another name's refusal in its slots, or its own that
  // gave way there) gets an entry of its own until it ends, so that its line names it.
  if (guessed == nullptr || now >= guessed->refused_until)
    guessed = &RefuseName(name, now, Guessed{0, now, false, 0}, until);
  // Each refused attempt counts toward the name's next guessing line.
  ++guessed->attempts;
  ReportGuessing(name, *guessed, now);
  // until is the later of the filter's end and the entry's end.
  return {Refusal::kName, until - now};
}

LoginThrottle::Reservation LoginThrottle::Begin(const std::string& address,
                                                const std::string& given_name, double now) {
  AssertBatonHeld();
  const std::string name = NameKey(given_name);
  MutexLock lock(&mu_);
  Reservation reservation;
  // The same checks and reporting as Check; any refusal there skips the loop below.
  reservation.verdict = CheckLocked(address, name, now);
  // The checks in progress end without the baton, so this wait holding it ends with them.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(kReserveWaitSeconds));
  const double begun = now;  // on the caller's clock
  // Repeats only while Reserve refuses because of checks in progress. If Reserve accepts, the loop
  // ends; otherwise it waits for an End to signal ended_ and checks again, until
  // kReserveWaitSeconds have passed.
  while (reservation.verdict.refusal == Refusal::kNone) {
    Reserve(address, name, now, /*take_credit=*/true, reservation);
    // On timeout the reservation keeps Reserve's refusal, with kRefuseSeconds as the time left.
    if (reservation.verdict.refusal == Refusal::kNone || !ended_.WaitUntil(deadline)) break;
    // The caller's clock need not be steady_clock, so the steady time waited is added to the
    // caller's starting now.
    now = begun + std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reservation.verdict = CheckLocked(address, name, now);
  }
  WriteHeldLines();
  return reservation;
}

LoginThrottle::Reservation LoginThrottle::BeginWithoutBaton(const std::string& address,
                                                            const std::string& given_name,
                                                            double now) {
  // Unlike Begin: no baton, no report flushing, no guessing count and no wait; refusals that have
  // ended stay in refused_until_.
  const std::string name = NameKey(given_name);
  MutexLock lock(&mu_);
  Reservation reservation;
  if (auto it = refused_until_.find(address); it != refused_until_.end() && now < it->second) {
    reservation.verdict = {Refusal::kAddress, it->second - now};
    return reservation;
  }
  Guessed* guessed = nullptr;
  if (const double until = NameRefusedUntil(name, &guessed);
      now < until && !trusted_.Trusted(name, address, now)) {
    reservation.verdict = {Refusal::kName, until - now};
    return reservation;
  }
  // A request may be offered here more than once before the whole path takes it.
  Reserve(address, name, now, /*take_credit=*/true, reservation);
  return reservation;
}

void LoginThrottle::Reserve(const std::string& address, const std::string& name, double now,
                            bool take_credit, Reservation& reservation) {
  // A trusted pair does not count toward the name's limit, so checks from an address that recently
  // logged into the name leave that limit alone.
  reservation.counts_name = !trusted_.Trusted(name, address, now);
  if (take_credit) {
    // The NUL byte separates address from name, so "a"+"bc" and "ab"+"c" make different keys
    // unless either part holds a NUL.
    const std::string pair = address + '\0' + name;
    if (auto it = credits_.find(pair); it != credits_.end()) {
      const bool lapsed = now - it->second.second >= kWindowSeconds;
      // A credit lasts one window. Each stored count covers one recheck, so a pair holding 2 takes
      // two rechecks before its entry goes.
      if (lapsed || --it->second.first == 0) credits_.erase(it);
      if (!lapsed) {
        // Its failure is counted already: the request is checked again, not counted again.
        reservation.credited = true;
        reservation.counts_name = false;
        reservation.verdict = {};
        return;
      }
    }
  }
  // operator[] inserts 0 for a new address; the refusal paths below erase it when nothing is in
  // progress, so refusals leave no empty entries.
  int64_t& by_address = checking_addresses_[address];
  // Checks in progress count as if they might fail: were kMaxFailures 5, an address with 3 recent
  // failures and 2 checks running would be refused a third check until one ends.
  if (failures_.Count(address, now) + by_address >= kMaxFailures) {
    if (by_address == 0) checking_addresses_.erase(address);
    // The time given is the full kRefuseSeconds, not a time left; Begin waits rather than return
    // it if an End comes first.
    reservation.verdict = {Refusal::kAddress, kRefuseSeconds};
    return;
  }
  if (reservation.counts_name) {
    int64_t& by_name = checking_names_[name];
    if (name_failures_.Count(name, now) + by_name >= kMaxFailures) {
      if (by_name == 0) checking_names_.erase(name);
      if (by_address == 0) checking_addresses_.erase(address);
      reservation.verdict = {Refusal::kName, kRefuseSeconds};
      return;
    }
    ++by_name;
  }
  // Counted only after the name check passes, so a name refusal leaves no address count behind.
  ++by_address;
  reservation.verdict = {};
}

void LoginThrottle::End(const std::string& address, const std::string& given_name, double now,
                        const Reservation& reservation, Outcome outcome, bool again) {
  // A refused reservation reserved nothing, so there is nothing to release or record.
  if (reservation.verdict.refusal != Refusal::kNone) return;
  const std::string name = NameKey(given_name);
  MutexLock lock(&mu_);
  // A credited reservation took no counts in Reserve, so it releases none.
  if (!reservation.credited) {
    if (auto it = checking_addresses_.find(address);
        it != checking_addresses_.end() && --it->second <= 0)
      checking_addresses_.erase(it);
    if (reservation.counts_name) {
      if (auto it = checking_names_.find(name); it != checking_names_.end() && --it->second <= 0)
        checking_names_.erase(it);
    }
  }
  // Wakes Begin callers waiting for checks in progress, whatever the outcome.
  ended_.SignalAll();
  switch (outcome) {
    case Outcome::kRight:
      trusted_.Add(name, address, now);
      break;
    case Outcome::kWrong:
      // A credited request's failure was counted on its first try.
      if (!reservation.credited) CountFailure(address, name, now);
      // The request is checked again: its next check takes the credit instead of a count.
      if (again) {
        // When the table is full, lapsed credits are purged first; if it is still full, no credit
        // is stored and the recheck counts as a new failure.
        if (credits_.size() >= kMaxAddresses)
          std::erase_if(credits_,
                        [now](const auto& c) { return now - c.second.second >= kWindowSeconds; });
        if (credits_.size() < kMaxAddresses) {
          // Credits for one pair add up: two rechecks pending give a count of 2, dated by the
          // latest.
          auto& credit = credits_[address + '\0' + name];
          ++credit.first;
          credit.second = now;
        }
      }
      break;
    case Outcome::kUnchecked:
      break;
  }
}

void LoginThrottle::WriteHeldLines() {
  // Every caller holds mu_ here, so held lines are written in the order they were held.
  for (const std::string& line : held_lines_) context_.WriteLog(line, true, ClientCharge::kKept);
  held_lines_.clear();
}

LoginThrottle::Refusal LoginThrottle::Refuses(const std::string& address,
                                              const std::string& given_name, double now) {
  const std::string name = NameKey(given_name);
  MutexLock lock(&mu_);
  // Read-only: unlike CheckLocked, entries that have ended are left in place, and nothing is
  // counted or reported.
  if (auto it = refused_until_.find(address); it != refused_until_.end() && now < it->second)
    return Refusal::kAddress;
  Guessed* guessed = nullptr;
  return now < NameRefusedUntil(name, &guessed) && !trusted_.Trusted(name, address, now)
             ? Refusal::kName
             : Refusal::kNone;
}

void LoginThrottle::Failed(const std::string& address, const std::string& given_name, double now) {
  AssertBatonHeld();
  const std::string name = NameKey(given_name);
  MutexLock lock(&mu_);
  // A due report goes out first, so this failure opens the next report window instead of joining a
  // finished one.
  WriteWaitingNames(now);
  ReportFailures(now);
  CountFailure(address, name, now);
  WriteHeldLines();
}

void LoginThrottle::CountFailure(const std::string& address, const std::string& name, double now) {
  NoteFailure(address, name, now);
  // Reaching kMaxFailures within the window resets the address's count and refuses the address for
  // kRefuseSeconds.
  if (failures_.Add(address, now) >= kMaxFailures) {
    failures_.Forget(address);
    if (refused_until_.size() >= kMaxAddresses)
      std::erase_if(refused_until_, [now](const auto& e) { return now >= e.second; });
    if (refused_until_.size() < kMaxAddresses) {  // else every slot refuses already
      refused_until_[address] = now + kRefuseSeconds;
      held_lines_.push_back("Logins from " + address + " throttled after " +
                            std::to_string(kMaxFailures) + " failures");
    }
  }

  const int64_t failures = name_failures_.Add(name, now);
  auto it = guessed_.find(name);
  // A name with a guessed entry counts every failure toward its next guessing line.
  if (it != guessed_.end()) ++it->second.attempts;
  if (failures < kMaxFailures) return;
  // The count restarts, so the name is refused again only after another kMaxFailures failures.
  name_failures_.Forget(name);
  // The failures that started it fell within the last window.
  Guessed& guessed = RefuseName(name, now, Guessed{0, now - kWindowSeconds, false, failures},
                                now + kRefuseSeconds);
  ReportGuessing(name, guessed, now);
}

// Callers must set *entry to nullptr first, since it is written only when the name has an entry;
// the answer is the later of the filter's end and the entry's end.
double LoginThrottle::NameRefusedUntil(const std::string& name, Guessed** entry) {
  double until = refused_names_.RefusedUntil(name);
  if (auto it = guessed_.find(name); it != guessed_.end()) {
    *entry = &it->second;
    until = std::max(until, it->second.refused_until);
  }
  return until;
}

LoginThrottle::Guessed& LoginThrottle::RefuseName(const std::string& name, double now,
                                                  const Guessed& fresh, double until) {
  auto it = guessed_.find(name);
  if (it == guessed_.end()) {
    // New name with guessed_ full: guessed_by_end_ is ordered by end, so its first element is the
    // refusal that ends soonest.
    if (guessed_.size() >= kMaxNames) {
      // The refusal that ends first gives way, into the filter while it lasts: a refused name
      // stays refused whatever other names do.
      const auto [end, key] = *guessed_by_end_.begin();
      guessed_by_end_.erase(guessed_by_end_.begin());
      auto oldest = guessed_.find(std::string(key));
      // Only a refusal still running is carried into the filter.
      if (end > now) refused_names_.Refuse(key, end);
      guessed_.erase(oldest);
    }
    it = guessed_.emplace(name, fresh).first;
  } else {
    // The old end leaves the index before the new one is set, keeping one index entry per name.
    guessed_by_end_.erase({it->second.refused_until, it->first});
  }
  // fresh is used only for a new name; an existing entry keeps its counts and takes the new end
  // alone.
  it->second.refused_until = until;
  guessed_by_end_.emplace(until, it->first);
  return it->second;
}

void LoginThrottle::Succeeded(const std::string& address, const std::string& given_name,
                              double now) {
  const std::string name = NameKey(given_name);
  MutexLock lock(&mu_);
  // Trusts the pair without End's bookkeeping and without the baton.
  trusted_.Add(name, address, now);
}

void LoginThrottle::ResetForTesting() {
  MutexLock lock(&mu_);
  failures_.Clear();
  refused_until_.clear();
  name_failures_.Clear();
  guessed_.clear();
  guessed_by_end_.clear();
  refused_names_.Clear();
  trusted_.Clear();
  waiting_.clear();
  failed_names_.clear();
  unlisted_failures_ = 0;
  failures_noted_ = false;
  lines_since_ = 0;
  lines_written_ = 0;
  held_lines_.clear();
  checking_addresses_.clear();
  checking_names_.clear();
  credits_.clear();
}

std::string LoginThrottle::NameKey(const std::string& name) {
  // As the account query binds it, so that no other spelling of one account's name (bytes that
  // are not UTF-8, read as Latin-1) counts apart.
  return text::NormalizeToUtf8(name);
}

LoginThrottle::Sizes LoginThrottle::SizesForTesting() {
  MutexLock lock(&mu_);
  return {guessed_.size(), trusted_.size(), failed_names_.size()};
}

void LoginThrottle::WriteDueLines(double now) {
  AssertBatonHeld();
  MutexLock lock(&mu_);
  WriteWaitingNames(now);
  ReportFailures(now);
  WriteHeldLines();
}

void LoginThrottle::NoteFailure(const std::string& address, const std::string& name, double now) {
  // The report window opens at the first failure after the last report.
  if (!failures_noted_) {
    failures_noted_ = true;
    failures_since_ = now;
  }
  auto it = failed_names_.find(name);
  if (it == failed_names_.end()) {
    // Beyond kMaxNames names only the count survives, reported as unlisted.
    if (failed_names_.size() >= kMaxNames) {
      ++unlisted_failures_;
      return;
    }
    it = failed_names_.try_emplace(name).first;
  }
  FailedName& failed = it->second;
  ++failed.failures;
  // A repeated address only adds to the count.
  if (std::find(failed.addresses.begin(), failed.addresses.end(), address) !=
      failed.addresses.end())
    return;
  // At most kReportedAddresses distinct addresses are kept; beyond them, the report says "and
  // others".
  if (failed.addresses.size() < kReportedAddresses)
    failed.addresses.push_back(address);
  else
    failed.more_addresses = true;
}

void LoginThrottle::ReportFailures(double now) {
  // A report is due kFailureReportSeconds after the first noted failure.
  if (!failures_noted_ || now - failures_since_ < kFailureReportSeconds) return;
  std::vector<std::pair<std::string, FailedName>> names(
      std::make_move_iterator(failed_names_.begin()), std::make_move_iterator(failed_names_.end()));
  // The most failed first; names in order among equals, so that a report reads the same way
  // each time.
  std::ranges::sort(names, [](const auto& a, const auto& b) {
    // Orders by failures descending, then by name ascending: "b" 3, "c" 5 and "a" 3 sort as c, a,
    // b.
    return std::tie(b.second.failures, a.first) < std::tie(a.second.failures, b.first);
  });
  int64_t unlisted_names = 0, unlisted = unlisted_failures_;
  // Names past kReportedNames are cut, but their failures join the unlisted totals.
  if (names.size() > kReportedNames) {
    for (size_t i = kReportedNames; i < names.size(); ++i) {
      ++unlisted_names;
      unlisted += names[i].second.failures;
    }
    names.resize(kReportedNames);
  }
  const std::string head = "Failed logins in the last " +
                           std::to_string(std::llround(now - failures_since_)) +
                           " s, per login name, and from which addresses: ";
  // One line per kNamesPerGroupLine names, each starting with head: 7 names at 3 per line give
  // lines of 3, 3 and 1.
  for (size_t first = 0; first < names.size(); first += kNamesPerGroupLine) {
    const size_t last = std::min(names.size(), first + kNamesPerGroupLine);
    std::string line = head;
    for (size_t i = first; i < last; ++i) {
      const auto& [name, failed] = names[i];
      if (i > first) line += "; ";
      line += QuotedForLog(name) + " " + std::to_string(failed.failures) + " from ";
      for (size_t a = 0; a < failed.addresses.size(); ++a)
        line += (a > 0 ? ", " : "") + failed.addresses[a];
      if (failed.more_addresses) line += " and others";
    }
    // The unlisted totals are added to the last line only.
    if (last == names.size() && unlisted > 0) {
      line += "; and " + std::to_string(unlisted) + " more failed logins";
      if (unlisted_names > 0) line += " of " + std::to_string(unlisted_names) + " more login names";
    }
    held_lines_.push_back(std::move(line));
  }
  // Every failure fell on names not kept, so a line of its own reports them.
  if (names.empty() && unlisted > 0)
    held_lines_.push_back(head + std::to_string(unlisted) +
                          " failed logins of login names not kept");
  failed_names_.clear();
  unlisted_failures_ = 0;
  failures_noted_ = false;
}

// A name not held, with the table full, its oldest window still open and even its lowest count at
// limit_ - 1 or more, would make MakeRoom fail and Add answer limit_; Count answers limit_ - 1 for
// it, so one more failure reaches the limit.
int64_t LoginThrottle::NameFailures::Count(const std::string& name, double now) const {
  if (auto it = entries_.find(name); it != entries_.end())
    return now - it->second.start >= window_ ? 0 : it->second.count;
  // As MakeRoom finds it: a new name that could not be remembered fails once.
  if (entries_.size() >= max_names_ && now - std::get<0>(*by_start_.begin()) < window_ &&
      std::get<0>(*by_count_.begin()) >= limit_ - 1)
    return limit_ - 1;
  return 0;
}

int64_t LoginThrottle::NameFailures::Add(const std::string& name, double now) {
  auto it = entries_.find(name);
  if (it == entries_.end()) {
    // No room without losing a count near the limit: answer limit_, so the caller refuses the name
    // at once.
    if (entries_.size() >= max_names_ && !MakeRoom(now)) return limit_;
    it = entries_.emplace(name, Entry{now, 0}).first;
  } else {
    // Unranked before its start or count changes, because both indexes are keyed by them.
    Unrank(it);
    // A lapsed window starts over: a failure two windows later counts 1, not the old count plus
    // one.
    if (now - it->second.start >= window_) it->second = Entry{now, 0};
  }
  ++it->second.count;
  Rank(it);
  return it->second.count;
}

void LoginThrottle::NameFailures::Forget(const std::string& name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return;
  Unrank(it);
  entries_.erase(it);
}

void LoginThrottle::NameFailures::Clear() {
  by_start_.clear();
  by_count_.clear();
  entries_.clear();
}

bool LoginThrottle::NameFailures::MakeRoom(double now) {
  // A name whose window is over holds no failure: nothing is lost with it.
  std::string_view forget = std::get<1>(*by_start_.begin());
  // The oldest window is still open, so the lowest count goes instead, unless even that is limit_
  // - 1 or more.
  if (now - std::get<0>(*by_start_.begin()) < window_) {
    const auto& [count, start, name] = *by_count_.begin();
    // by_count_ starts with the lowest count, so every held count is limit_ - 1 or more here.
    if (count >= limit_ - 1) return false;
    forget = name;
  }
  // Copied first, because forget views the very key that Forget erases.
  Forget(std::string(forget));
  return true;
}

// The indexes hold views of the entries_ key, so an entry must be unranked before it is erased or
// re-keyed.
void LoginThrottle::NameFailures::Unrank(Entries::iterator it) {
  const std::string_view name = it->first;
  by_start_.erase({it->second.start, name});
  by_count_.erase({it->second.count, it->second.start, name});
}

void LoginThrottle::NameFailures::Rank(Entries::iterator it) {
  const std::string_view name = it->first;
  by_start_.emplace(it->second.start, name);
  by_count_.emplace(it->second.count, it->second.start, name);
}

// Masking with slots_ - 1 keeps both positions below slots_ when slots_ is a power of two.
std::pair<size_t, size_t> LoginThrottle::RefusalFilter::Slots(std::string_view name) const {
  // Two positions from one hash: the second from a mix of it (splitmix64's finaliser).
  uint64_t h = std::hash<std::string_view>()(name);
  uint64_t z = h + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return {h & (slots_ - 1), z & (slots_ - 1)};
}

void LoginThrottle::RefusalFilter::Refuse(std::string_view name, double until) {
  // The slots are allocated on the first refusal; until then RefusedUntil answers 0.
  if (ends_.empty()) ends_.assign(slots_, 0);
  // Rounded up to a whole second and clamped to the uint32_t range: an end of 100.2 is kept as
  // 101, and a negative end as 0.
  const auto end = static_cast<uint32_t>(std::clamp(std::ceil(until), 0.0, 4294967295.0));
  const auto [a, b] = Slots(name);
  // Each slot keeps the latest end written to it, so no later refusal shortens an earlier one.
  ends_[a] = std::max(ends_[a], end);
  ends_[b] = std::max(ends_[b], end);
}

double LoginThrottle::RefusalFilter::RefusedUntil(std::string_view name) const {
  if (ends_.empty()) return 0;
  const auto [a, b] = Slots(name);
  // Both slots hold at least the name's own end, so the name stays refused that long; another name
  // is refused only if others raised both of its slots.
  return std::min(ends_[a], ends_[b]);
}

void LoginThrottle::TrustedAddresses::Add(const std::string& name, const std::string& address,
                                          double now) {
  auto it = names_.find(name);
  if (it == names_.end()) it = names_.try_emplace(name).first;
  Addresses& addresses = it->second;
  if (auto at = addresses.last_login.find(address); at != addresses.last_login.end()) {
    // Logged in again from an address it has: moved to the newest, nothing allocated.
    auto node = addresses.by_time.extract({at->second, at->first});
    at->second = now;
    node.value().first = now;
    addresses.by_time.insert(std::move(node));
  } else {
    // by_size_ is keyed by the address count, so the old entry goes before the count grows and the
    // new one after it.
    by_size_.erase({addresses.last_login.size(), it->first});
    at = addresses.last_login.try_emplace(address, now).first;
    ++pairs_;
    addresses.by_time.emplace(now, at->first);
    by_size_.emplace(addresses.last_login.size(), it->first);
  }
  // The name's own addresses whose trust is over go as it logs in again.
  while (now - addresses.by_time.begin()->first >= lifetime_) ForgetOldest(it);
  // The loop above cannot empty the name while lifetime_ is positive, since the address just
  // touched is dated now.
  while (pairs_ > max_pairs_) {
    // The name holding the most gives way, down to its kept_per_name; should every name hold
    // no more than that (more accounts in use than max_pairs / kept_per_name), still the most.
    const std::string_view most = std::prev(by_size_.end())->second;
    ForgetOldest(names_.find(std::string(most)));
  }
}

// Removes a name's oldest address, updating by_size_ around the change; a name left with no
// address is erased whole.
void LoginThrottle::TrustedAddresses::ForgetOldest(Names::iterator it) {
  Addresses& addresses = it->second;
  by_size_.erase({addresses.last_login.size(), it->first});
  const auto oldest = addresses.by_time.begin();
  const std::string address(oldest->second);
  addresses.by_time.erase(oldest);
  addresses.last_login.erase(address);
  --pairs_;
  if (addresses.last_login.empty()) {
    names_.erase(it);
    return;
  }
  by_size_.emplace(addresses.last_login.size(), it->first);
}

bool LoginThrottle::TrustedAddresses::Trusted(const std::string& name, const std::string& address,
                                              double now) const {
  auto it = names_.find(name);
  if (it == names_.end()) return false;
  auto at = it->second.last_login.find(address);
  // Trust lasts lifetime_ from the last login from that address.
  return at != it->second.last_login.end() && now - at->second < lifetime_;
}

void LoginThrottle::TrustedAddresses::Clear() {
  by_size_.clear();
  names_.clear();
  pairs_ = 0;
}

void LoginThrottle::ReportGuessing(const std::string& name, Guessed& guessed, double now) {
  // A reported name gets a new line only once kGuessLineSeconds have passed since its last count;
  // until then its attempts keep growing.
  if (guessed.reported && now - guessed.counted_since < kGuessLineSeconds) return;
  if (waiting_.contains(name)) return;  // named with the others; its count keeps growing
  // Lines are limited to kMaxGuessLines per kGuessLineSeconds for all names together.
  if (now - lines_since_ >= kGuessLineSeconds) {
    lines_since_ = now;
    lines_written_ = 0;
  }
  if (lines_written_ >= kMaxGuessLines) {
    // Over the limit, the name waits with its attempts at that moment, to be named by
    // WriteWaitingNames; beyond kMaxNames waiting names it goes unnamed.
    if (waiting_.size() < kMaxNames) waiting_.emplace(name, guessed.attempts);
    return;
  }
  ++lines_written_;
  const GuessCount count = TakeCount(guessed, now);
  held_lines_.push_back(
      "Logins for " + QuotedForLog(name) + " are being guessed: " + std::to_string(count.attempts) +
      " failed or refused logins from all addresses in the last " + std::to_string(count.seconds) +
      " s; refused except from addresses that logged into it recently");
}

LoginThrottle::GuessCount LoginThrottle::TakeCount(Guessed& guessed, double now) {
  // Seconds since the last count, rounded: 89.6 reads 90.
  const GuessCount count{guessed.attempts, std::llround(now - guessed.counted_since)};
  guessed.counted_since = now;
  guessed.reported = true;
  guessed.attempts = 0;
  return count;
}

void LoginThrottle::WriteWaitingNames(double now) {
  // Runs only once a line window has ended, and starts the next one, so the grouped lines do not
  // count toward kMaxGuessLines.
  if (waiting_.empty() || now - lines_since_ < kGuessLineSeconds) return;
  lines_since_ = now;
  lines_written_ = 0;
  std::vector<std::string> named;
  for (auto& [name, attempts] : waiting_) {
    std::string& entry = named.emplace_back(QuotedForLog(name));
    entry += ' ';
    // A name forgotten meanwhile is named with the count it had.
    auto it = guessed_.find(name);
    if (it == guessed_.end()) {
      entry += std::to_string(attempts);
      continue;
    }
    // TakeCount restarts the name's count, so its next line reports only later attempts.
    const GuessCount count = TakeCount(it->second, now);
    entry += std::to_string(count.attempts) + " in " + std::to_string(count.seconds) + " s";
  }
  waiting_.clear();
  // Grouped kNamesPerGroupLine names to a line, like the failure report.
  for (size_t first = 0; first < named.size(); first += kNamesPerGroupLine) {
    const size_t last = std::min(named.size(), first + kNamesPerGroupLine);
    std::string line = "Logins for " + std::to_string(last - first) +
                       " more login names are being guessed, each refused except from "
                       "addresses that logged into it recently; failed or refused logins from "
                       "all addresses, and in how long: ";
    for (size_t i = first; i < last; ++i) {
      if (i > first) line += ", ";
      line += named[i];
    }
    held_lines_.push_back(std::move(line));
  }
}

}  // namespace tolvane
