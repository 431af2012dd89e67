// Name reservations. Lock rules: library/name_reservations.h (own mutex; names before a library
// before the baton; the baton is given up while waiting).
#include "library/name_reservations.h"

#include <algorithm>

#include "library/spot_color_library.h"
#include "platform/text/names.h"
#include "platform/threads/baton.h"
#include "platform/threads/blocking_wait.h"

namespace tolvane {

NameReservations& NameReservations::Get() {
  static NameReservations* const reservations = new NameReservations();  // as the store
  return *reservations;
}

void NameReservations::Hold(const std::vector<std::string>& keys) {
  {
    MutexLock lock(&mu_);
    if (AllFree(keys)) return Take(keys);
  }
  // The holder may need the baton to finish; the pool may run other work meanwhile.
  BatonReleaserIfHeld release;
  ScopedBlockingWait told;
  MutexLock lock(&mu_);
  while (!AllFree(keys)) released_.Wait();
  Take(keys);
}

void NameReservations::Release(const std::vector<std::string>& keys) {
  {
    MutexLock lock(&mu_);
    for (const std::string& key : keys) holders_.erase(key);
  }
  released_.SignalAll();
}

bool NameReservations::HeldByAnotherThread(const std::string& key) {
  MutexLock lock(&mu_);
  auto it = holders_.find(key);
  return it != holders_.end() && it->second != std::this_thread::get_id();
}

bool NameReservations::AllFree(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    if (holders_.contains(key)) return false;
  }
  return true;
}

void NameReservations::Take(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) holders_[key] = std::this_thread::get_id();
}

SpotColorLibrary::NameReservation SpotColorLibrary::ReserveNames(
    const std::vector<std::string>& names) {
  AssertBatonHeld();
  std::vector<std::string> keys;
  for (const std::string& name : names) {
    std::string key = text::NameKey(name);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  NameReservations::Get().Hold(keys);
  return NameReservation(std::move(keys));
}

SpotColorLibrary::NameReservation::~NameReservation() {
  if (!keys_.empty()) NameReservations::Get().Release(keys_);
}

}  // namespace tolvane
