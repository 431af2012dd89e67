// SpotColorLibrary::ColourChange: a change of one library's colours made aside and published to
// readers in one step, as a log-structured store's writer builds its batch outside the mutex and
// holds it only to install it.
//
// A writer (addColors, DeleteColorsWithNames, the client actions "add_colors" and
// "delete_colors") works in two halves:
// - Prepare (PrepareAddColors, PrepareDeleteColors): under the library's lock and without the
//   baton, it reads the library's colours, chooses what changes, writes and commits the rows in
//   one transaction, and builds what readers will see next (the new colours with their rowids;
//   for an add that outgrows the list, the whole new list) in this object. Nothing that readers
//   touch changes yet.
// - Publish: under the library's lock and the whole baton, it puts the change in place at once:
//   a list swapped or appended to, deleted colours moved out of it, the name index and rowids
//   updated, the change count raised once. No yield in between, so a reader (a summary's copy, a
//   get_color's lookup) sees the library before the request or after it, never part of it.
//
// Writers that publish at the same moment share one hold of the whole baton (PublishQueue): the
// first in line takes it and runs the publish steps of every writer waiting then, as such a
// store's writer queue commits a group, so readers stop once for all of them.
//
// Lock rules: a library's colours, name index and rowids change only under its lock and the whole
// baton together; readers hold the baton (shared at least). So the holder of the lock may read
// them without the baton (ColoursUnderLock and its kin, checked at run time in debug builds):
// nobody else changes them while it holds the lock. The object itself belongs to the writer's
// thread. A publish step that the queue's first writer runs for another runs while that other
// writer holds its library's lock and waits for the step to end, so the lock still covers it.
// Lock order: the library, then the queue's mutex (a leaf, never held while waiting for the baton
// or running a step), then the baton.
#ifndef TOLVANE_LIBRARY_LIBRARY_PUBLISH_H_
#define TOLVANE_LIBRARY_LIBRARY_PUBLISH_H_

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "colour/cm_color.h"
#include "library/spot_color_library.h"
#include "platform/threads/baton.h"
#include "platform/threads/mutex.h"

namespace tolvane {

struct SpotColorLibrary::ColourChange {
  // Per element of the request (colour or name): whether it was added or deleted.
  std::vector<bool> done;
  // The file refused the transaction (a full disk, an I/O error), or could not be opened:
  // nothing was written. Why: LastWriteFailure.
  bool refused = false;

  // Colours added, in order, each with its rowid.
  std::vector<std::shared_ptr<CMColor>> added;
  std::vector<int64_t> added_rows;
  // Colours deleted.
  std::vector<std::shared_ptr<CMColor>> removed;
  // The whole list readers see next, when it was built aside (an add whose colours do not fit
  // the list's room); otherwise `added` is appended to the list in place. `removed` are taken
  // out of the list in place.
  std::optional<std::vector<std::shared_ptr<CMColor>>> colours;

  bool Empty() const { return added.empty() && removed.empty(); }
};

// The line of writers waiting to publish. Safe from any thread: own lock.
class PublishQueue {
 public:
  static PublishQueue& Global();

  // Runs `step` holding the whole baton, in one hold with the steps of the other threads that
  // wait here meanwhile, and returns once it ran; raises what it raised. Call without the baton.
  // `step` must not yield the baton or wait for anything: it may run for other writers too.
  void Run(const std::function<void()>& step) EXCLUDES(baton);
  // Threads in line now (tests).
  size_t WaitingForTesting();

 private:
  struct Waiter {
    const std::function<void()>* step;
    bool done = false;
    std::exception_ptr failure;
  };
  Mutex mu_;
  CondVar turn_{&mu_};
  std::deque<Waiter*> line_ GUARDED_BY(mu_);
};

}  // namespace tolvane

#endif  // TOLVANE_LIBRARY_LIBRARY_PUBLISH_H_
