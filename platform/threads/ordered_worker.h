// OrderedWorker: pieces of text worked, in the order given, on a thread of its own, so that the
// caller makes the next piece meanwhile (a summary enciphered while it is written, the outer
// lines of a cipher written while the next slice is enciphered).
//
// Safe from any thread: own lock, a leaf, never held while a piece is worked. The work runs on
// the worker's thread alone.
#ifndef TOLVANE_PLATFORM_THREADS_ORDERED_WORKER_H_
#define TOLVANE_PLATFORM_THREADS_ORDERED_WORKER_H_

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/mutex.h"

namespace tolvane {

class OrderedWorker {
 public:
  using Work = std::function<void(std::string& piece)>;

  // Starts the thread. `ahead`: the most pieces that wait before Add waits, and the most worked
  // buffers kept for Spare; 0 for no bound and none kept.
  OrderedWorker(Work work, size_t ahead);
  // Pieces not worked yet are dropped; the thread is joined.
  ~OrderedWorker();
  OrderedWorker(const OrderedWorker&) = delete;
  OrderedWorker& operator=(const OrderedWorker&) = delete;

  // The buffer of a piece worked already, for the caller to fill and Add; empty when none.
  std::string Spare();
  // Queues `piece`, waiting while `ahead` pieces wait. After the work failed, drops it: Finish
  // raises the failure.
  void Add(std::string piece);
  // Returns once every piece added has been worked, the thread joined; raises what the work
  // raised, as working the pieces on the caller's thread would have.
  void Finish();

 private:
  void Run();

  const Work work_;
  const size_t ahead_;
  Mutex mu_;
  CondVar changed_{&mu_};
  std::deque<std::string> waiting_ GUARDED_BY(mu_);
  std::vector<std::string> spare_ GUARDED_BY(mu_);
  bool finished_ GUARDED_BY(mu_) = false;
  bool stop_ GUARDED_BY(mu_) = false;
  std::exception_ptr failure_ GUARDED_BY(mu_);
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace tolvane

#endif  // TOLVANE_PLATFORM_THREADS_ORDERED_WORKER_H_
