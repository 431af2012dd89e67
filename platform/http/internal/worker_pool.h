// The web host's workers: threads that run the requests a lane hands over (they take the baton
// in turn), and that grow while requests wait. A request that waits for the baton or for a
// summary another request builds tells the pool (platform/threads/blocking_wait.h); while fewer
// than `threads` workers are not waiting, the pool starts one more, up to `threads + extra`, so
// that the requests queued behind a wait run meanwhile. A worker started so leaves once it has
// found no work for kSpareIdle while enough others run.
//
// A thread that cannot be started (the process at its thread limit) is not an error: the pool
// serves on with the workers it has, says so once on stderr, and tries again at the next wait.
// Only a pool that could start none of its workers fails its construction.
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
#include <functional>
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

  // Starts a thread that runs `body`; throws std::system_error when it cannot (as std::thread
  // does). Tests make it fail.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

  // `threads` workers that run the queue, and up to `extra` more while some of them wait, each
  // started by `start` (std::thread unless told) and leaving after `spare_idle` without work.
  // Throws std::system_error when not even one worker can be started.
  WorkerPool(int threads, int extra, ThreadStarter start = {},
             std::chrono::milliseconds spare_idle = kSpareIdle);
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

  void WaitBegins() noexcept override;
  void WaitEnds() noexcept override;

  // Workers running now, waiting or not (tests).
  int ThreadsForTesting() const;

 private:
  void Run(bool spare);
  // Starts a spare worker while too few run; called under mu_.
  void GrowLocked() REQUIRES(mu_);
  // Starts one worker and counts it; false (and one line on stderr until a start succeeds again)
  // when the thread could not be started.
  bool StartLocked(bool spare) REQUIRES(mu_);

  const int base_, most_;
  const ThreadStarter start_;
  const std::chrono::milliseconds spare_idle_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  mutable Mutex mu_;
  // Guarded by mu_
  int threads_ GUARDED_BY(mu_) = 0;
  int waiting_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
  // The last start failed and was told; the next failure is not told again.
  bool start_failed_ GUARDED_BY(mu_) = false;
  // Workers started and not yet left; Join takes them all.
  std::list<std::thread> running_ GUARDED_BY(mu_);
  // Spare workers that have left, to be joined (by the next one started, or by Join).
  std::list<std::thread> ended_ GUARDED_BY(mu_);
};

}  // namespace tolvane::http::internal

#endif  // TOLVANE_PLATFORM_HTTP_INTERNAL_WORKER_POOL_H_
