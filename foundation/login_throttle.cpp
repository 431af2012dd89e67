#include "foundation/login_throttle.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/text/text.h"

namespace tolvane {

LoginThrottle& LoginThrottle::Global() {
  static LoginThrottle* const throttle = new LoginThrottle();  // used until exit
  return *throttle;
}

double LoginThrottle::Now() { return limits::AddressWindow::SteadyNow(); }

std::string LoginThrottle::Explain(const Verdict& verdict) {
  if (verdict.refusal == Refusal::kNone) return "";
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
  WriteWaitingNames(now);
  if (auto it = refused_until_.find(address); it != refused_until_.end()) {
    if (now < it->second) return {Refusal::kAddress, it->second - now};
    refused_until_.erase(it);
  }
  auto it = guessed_.find(name);
  if (it == guessed_.end() || now >= it->second.refused_until || Trusted(address, name, now))
    return {};
  ++it->second.attempts;
  ReportGuessing(name, it->second, now);
  return {Refusal::kName, it->second.refused_until - now};
}

LoginThrottle::Refusal LoginThrottle::Refuses(const std::string& address,
                                              const std::string& given_name, double now) {
  const std::string name = NameKey(given_name);
  MutexLock lock(&mu_);
  if (auto it = refused_until_.find(address); it != refused_until_.end() && now < it->second)
    return Refusal::kAddress;
  auto it = guessed_.find(name);
  return it != guessed_.end() && now < it->second.refused_until && !Trusted(address, name, now)
             ? Refusal::kName
             : Refusal::kNone;
}

void LoginThrottle::Failed(const std::string& address, const std::string& given_name, double now) {
  AssertBatonHeld();
  const std::string name = NameKey(given_name);
  MutexLock lock(&mu_);
  WriteWaitingNames(now);
  if (failures_.Add(address, now) >= kMaxFailures) {
    failures_.Forget(address);
    if (refused_until_.size() >= kMaxAddresses)
      std::erase_if(refused_until_, [now](const auto& e) { return now >= e.second; });
    if (refused_until_.size() < kMaxAddresses) {  // else every slot refuses already
      refused_until_[address] = now + kRefuseSeconds;
      context_.WriteLog("Logins from " + address + " throttled after " +
                            std::to_string(kMaxFailures) + " failures",
                        true, ClientCharge::kKept);
    }
  }

  const int64_t failures = name_failures_.Add(name, now);
  auto it = guessed_.find(name);
  if (it != guessed_.end()) ++it->second.attempts;
  if (failures < kMaxFailures) return;
  name_failures_.Forget(name);
  if (it == guessed_.end()) {
    if (guessed_.size() >= kMaxNames) {
      std::erase_if(guessed_, [now](const auto& e) {
        return now >= e.second.refused_until && e.second.attempts == 0;
      });
    }
    if (guessed_.size() >= kMaxNames) {
      // Names under attack all at once: the one whose refusal ends first makes room.
      guessed_.erase(std::min_element(guessed_.begin(), guessed_.end(), [](auto& a, auto& b) {
        return a.second.refused_until < b.second.refused_until;
      }));
    }
    // The failures that started it fell within the last window.
    it = guessed_.emplace(name, Guessed{0, now - kWindowSeconds, false, failures}).first;
  }
  it->second.refused_until = now + kRefuseSeconds;
  ReportGuessing(name, it->second, now);
}

void LoginThrottle::Succeeded(const std::string& address, const std::string& given_name,
                              double now) {
  const std::string name = NameKey(given_name);
  MutexLock lock(&mu_);
  if (trusted_.size() >= kMaxTrusted) {
    std::erase_if(trusted_, [now](const auto& e) { return now - e.second >= kTrustSeconds; });
    if (trusted_.size() >= kMaxTrusted) {
      trusted_.erase(std::min_element(trusted_.begin(), trusted_.end(),
                                      [](auto& a, auto& b) { return a.second < b.second; }));
    }
  }
  trusted_[TrustKey(address, name)] = now;
}

void LoginThrottle::ResetForTesting() {
  MutexLock lock(&mu_);
  failures_.Clear();
  refused_until_.clear();
  name_failures_.Clear();
  guessed_.clear();
  trusted_.clear();
  waiting_.clear();
  lines_since_ = 0;
  lines_written_ = 0;
}

std::string LoginThrottle::NameKey(const std::string& name) {
  // As the account query binds it, so that no other spelling of one account's name (bytes that
  // are not UTF-8, read as Latin-1) counts apart.
  return text::NormalizeToUtf8(name);
}

std::string LoginThrottle::TrustKey(const std::string& address, const std::string& name) {
  // An address holds no NUL, so the pair cannot be read two ways.
  return address + '\0' + name;
}

bool LoginThrottle::Trusted(const std::string& address, const std::string& name, double now) const {
  auto it = trusted_.find(TrustKey(address, name));
  return it != trusted_.end() && now - it->second < kTrustSeconds;
}

int64_t LoginThrottle::NameFailures::Add(const std::string& name, double now) {
  auto it = entries_.find(name);
  if (it == entries_.end()) {
    if (entries_.size() >= max_names_ && !MakeRoom(now)) return limit_;
    it = entries_.emplace(name, Entry{now, 0}).first;
  } else {
    Unrank(it);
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
  if (now - std::get<0>(*by_start_.begin()) < window_) {
    const auto& [count, start, name] = *by_count_.begin();
    if (count >= limit_ - 1) return false;
    forget = name;
  }
  Forget(std::string(forget));
  return true;
}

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

void LoginThrottle::ReportGuessing(const std::string& name, Guessed& guessed, double now) {
  if (guessed.reported && now - guessed.counted_since < kGuessLineSeconds) return;
  if (waiting_.contains(name)) return;  // named with the others; its count keeps growing
  if (now - lines_since_ >= kGuessLineSeconds) {
    lines_since_ = now;
    lines_written_ = 0;
  }
  if (lines_written_ >= kMaxGuessLines) {
    if (waiting_.size() < kMaxNames) waiting_.emplace(name, guessed.attempts);
    return;
  }
  ++lines_written_;
  const GuessCount count = TakeCount(guessed, now);
  context_.WriteLog("Logins for \"" + ForLog(name) +
                        "\" are being guessed: " + std::to_string(count.attempts) +
                        " failed or refused logins from all addresses in the last " +
                        std::to_string(count.seconds) +
                        " s; refused except from addresses that logged into it recently",
                    true, ClientCharge::kKept);
}

LoginThrottle::GuessCount LoginThrottle::TakeCount(Guessed& guessed, double now) {
  const GuessCount count{guessed.attempts, std::llround(now - guessed.counted_since)};
  guessed.counted_since = now;
  guessed.reported = true;
  guessed.attempts = 0;
  return count;
}

void LoginThrottle::WriteWaitingNames(double now) {
  if (waiting_.empty() || now - lines_since_ < kGuessLineSeconds) return;
  lines_since_ = now;
  lines_written_ = 0;
  std::vector<std::string> named;
  for (auto& [name, attempts] : waiting_) {
    std::string& entry = named.emplace_back(1, '"');
    entry += ForLog(name);
    entry += "\" ";
    // A name forgotten meanwhile is named with the count it had.
    auto it = guessed_.find(name);
    if (it == guessed_.end()) {
      entry += std::to_string(attempts);
      continue;
    }
    const GuessCount count = TakeCount(it->second, now);
    entry += std::to_string(count.attempts) + " in " + std::to_string(count.seconds) + " s";
  }
  waiting_.clear();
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
    context_.WriteLog(line, true, ClientCharge::kKept);
  }
}

}  // namespace tolvane
