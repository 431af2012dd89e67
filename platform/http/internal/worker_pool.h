// The web host's workers: threads that run the requests a lane hands over (they take the baton
// in turn), and that grow while requests wait. A request that waits for the baton or for a
// summary another request builds tells the pool (platform/threads/blocking_wait.h); while fewer
// than `threads` workers are not waiting, the pool starts one more, up to `threads + extra`, so
// that the requests queued behind a wait run meanwhile. A worker started so leaves once it has
// found no work for kSpareIdle while enough others run.
//
// Lock rules: mu_ guards the counts and the thread list; it is taken by WaitBegins and WaitEnds
// (called from the waiting code, which may hold the baton's or a flight's own mutex, never
// anything that this pool's threads wait for under mu_) and by the threads as they start and
// leave; nothing else is called under it but starting a thread.
//
// Safe from any thread: own lock.
#ifndef TOLVANE_PLATFORM_HTTP_INTERNAL_WORKER_POOL_H_
#define TOLVANE_PLATFORM_HTTP_INTERNAL_WORKER_POOL_H_

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <list>
#include <optional>
#include <thread>

#include "platform/threads/blocking_wait.h"
#include "platform/threads/mutex.h"

namespace tolvane::http::internal {

class WorkerPool : public BlockingWaitObserver {
 public:
  // How long a worker started for a wait stays without work before it leaves.
  static constexpr std::chrono::milliseconds kSpareIdle{1000};

  // `threads` workers that run the queue, and up to `extra` more while some of them wait.
  WorkerPool(int threads, int extra);
  // Stop() and Join().
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Where work is posted.
  boost::asio::io_context& context() { return io_; }
  // Drops the work still queued; the work running finishes.
  void Stop();
  // Waits for every worker to end. Call after Stop, from outside the pool.
  void Join();

  void WaitBegins() override;
  void WaitEnds() override;

  // Workers running now, waiting or not (tests).
  int ThreadsForTesting() const;

 private:
  void Run(bool spare);
  // Starts a spare worker while too few run; called under mu_.
  void GrowLocked() REQUIRES(mu_);

  const int base_, most_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  mutable Mutex mu_;
  // Guarded by mu_
  int threads_ GUARDED_BY(mu_) = 0;
  int waiting_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
  // Spare workers that have left, to be joined (by the next one started, or by Join).
  std::list<std::thread> running_ GUARDED_BY(mu_);
  std::list<std::thread> ended_ GUARDED_BY(mu_);
};

}  // namespace tolvane::http::internal

#endif  // TOLVANE_PLATFORM_HTTP_INTERNAL_WORKER_POOL_H_
