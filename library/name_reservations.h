// NameReservations: the library names that requests hold for their file work
// (SpotColorLibrary::ReserveNames). A request that creates, renames, places or deletes library
// files reserves the names involved first, tests whether they are free and changes the files
// while it holds them, so the test and the change are one step for every other such request.
//
// Lock rules: own mutex, never held while waiting for the baton or a library. Lock order: names,
// then a library, then the baton; Hold gives the baton up while it waits for a name, and never
// waits while its caller holds a library's lock.
//
// Safe from any thread.
#ifndef TOLVANE_LIBRARY_NAME_RESERVATIONS_H_
#define TOLVANE_LIBRARY_NAME_RESERVATIONS_H_

#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/threads/mutex.h"

namespace tolvane {

class NameReservations {
 public:
  // The process's reservations.
  static NameReservations& Get();

  // Waits until no other thread holds any of `keys` (text::NameKey of the names), giving up the
  // baton while it waits, then holds them all at once (so two requests never wait for each
  // other).
  void Hold(const std::vector<std::string>& keys);
  void Release(const std::vector<std::string>& keys);
  bool HeldByAnotherThread(const std::string& key);

 private:
  bool AllFree(const std::vector<std::string>& keys) REQUIRES(mu_);
  void Take(const std::vector<std::string>& keys) REQUIRES(mu_);

  Mutex mu_;
  CondVar released_{&mu_};
  std::unordered_map<std::string, std::thread::id> holders_ GUARDED_BY(mu_);
};

}  // namespace tolvane

#endif  // TOLVANE_LIBRARY_NAME_RESERVATIONS_H_
