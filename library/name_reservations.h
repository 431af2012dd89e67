// NameReservations: a set of library name keys that threads hold, each by one thread at a time.
// Two sets exist, with two meanings and two places in the lock order (doc/lock_order.md):
// - Get(): the names that requests hold for their file work (SpotColorLibrary::ReserveNames). A
//   request that creates, renames, places or deletes library files reserves the names involved
//   first, tests whether they are free and changes the files while it holds them, so the test and
//   the change are one step for every other such request. Lock order: these names, then a
//   library, then the baton; Hold never waits while its caller holds a library's lock.
// - The openings (Openings() in library_store.cpp): the name whose file a thread reads into a
//   library for the cache, so that one file is opened once however many ask for it at once.
//   Lock order: after a library's lock and the file-work names (it is taken inside
//   SpotColorLibrary::GetLibrary, which runs under either), before the baton.
//
// Lock rules: own mutex, never held while waiting for the baton or a library. Hold gives the
// baton up while it waits for a name, and tells the thread's pool that it waits.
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
