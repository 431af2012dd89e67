#include "foundation/login_throttle.h"

#include "foundation/server_log.h"

namespace tolvane {

LoginThrottle& LoginThrottle::Global() {
  static LoginThrottle* const throttle = new LoginThrottle();  // used until exit
  return *throttle;
}

double LoginThrottle::Now() { return limits::AddressWindow::SteadyNow(); }

bool LoginThrottle::Refused(const std::string& address, double now) {
  AssertBatonHeld();
  auto it = refused_until_.find(address);
  if (it == refused_until_.end()) return false;
  if (now < it->second) return true;
  refused_until_.erase(it);
  return false;
}

bool LoginThrottle::Failed(const std::string& address, double now) {
  AssertBatonHeld();
  if (failures_.Add(address, now) < kMaxFailures) return false;
  failures_.Forget(address);
  if (refused_until_.size() >= kMaxAddresses)
    std::erase_if(refused_until_, [now](const auto& e) { return now >= e.second; });
  if (refused_until_.size() >= kMaxAddresses) return false;  // every slot refuses already
  refused_until_[address] = now + kRefuseSeconds;
  WriteLog(
      "Logins from " + address + " throttled after " + std::to_string(kMaxFailures) + " failures",
      true, ClientCharge::kKept);
  return true;
}

}  // namespace tolvane
