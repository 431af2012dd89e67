#include "foundation/login_throttle.h"

#include <algorithm>
#include <cmath>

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

bool LoginThrottle::Refuses(const std::string& address, const std::string& given_name, double now) {
  const std::string name = NameKey(given_name);
  MutexLock lock(&mu_);
  if (auto it = refused_until_.find(address); it != refused_until_.end() && now < it->second)
    return true;
  auto it = guessed_.find(name);
  return it != guessed_.end() && now < it->second.refused_until && !Trusted(address, name, now);
}

void LoginThrottle::Failed(const std::string& address, const std::string& given_name, double now) {
  AssertBatonHeld();
  const std::string name = NameKey(given_name);
  MutexLock lock(&mu_);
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

void LoginThrottle::ReportGuessing(const std::string& name, Guessed& guessed, double now) {
  if (guessed.reported && now - guessed.counted_since < kGuessLineSeconds) return;
  if (now - lines_since_ >= kGuessLineSeconds) {
    lines_since_ = now;
    lines_written_ = 0;
  }
  if (lines_written_ >= kMaxGuessLines) return;  // its count keeps growing for a later line
  ++lines_written_;
  const int64_t seconds = std::llround(now - guessed.counted_since);
  context_.WriteLog(
      "Logins for \"" + ForLog(name) + "\" are being guessed: " + std::to_string(guessed.attempts) +
          " failed or refused logins from all addresses in the last " + std::to_string(seconds) +
          " s; refused except from addresses that logged into it recently",
      true, ClientCharge::kKept);
  guessed.counted_since = now;
  guessed.reported = true;
  guessed.attempts = 0;
}

}  // namespace tolvane
