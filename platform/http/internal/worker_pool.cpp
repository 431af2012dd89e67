#include "platform/http/internal/worker_pool.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

namespace tolvane::http::internal {

WorkerPool::WorkerPool(int threads, int extra, ThreadStarter start,
                       std::chrono::milliseconds spare_idle)
    : base_(std::max(1, threads)),
      most_(base_ + std::max(0, extra)),
      start_(start ? std::move(start)
                   : [](std::function<void()> body) { return std::thread(std::move(body)); }),
      spare_idle_(spare_idle) {
  work_.emplace(io_.get_executor());
  MutexLock lock(&mu_);
  for (int i = 0; i < base_; ++i) {
    if (!StartLocked(false)) break;
  }
  if (threads_ == 0) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no worker thread could be started");
  }
}

WorkerPool::~WorkerPool() {
  Stop();
  Join();
}

bool WorkerPool::StartLocked(bool spare) {
  // The list's place is made first: a thread started is never left unowned.
  running_.emplace_back();
  try {
    // The new thread can look for itself in the list only under mu_, once this is done.
    running_.back() = start_([this, spare] { Run(spare); });
  } catch (const std::exception& e) {
    running_.pop_back();
    // At the process's thread limit: the workers already started serve on.
    if (!start_failed_) {
      std::fprintf(stderr, "A worker thread could not be started (%s); %d workers serve on\n",
                   e.what(), threads_);
    }
    start_failed_ = true;
    return false;
  }
  start_failed_ = false;
  ++threads_;
  return true;
}

void WorkerPool::Run(bool spare) {
  SetBlockingWaitObserver(this);
  if (!spare) {
    io_.run();
    return;
  }
  for (;;) {
    const size_t ran = io_.run_one_for(spare_idle_);
    if (io_.stopped()) return;
    if (ran != 0) continue;
    MutexLock lock(&mu_);
    // Once the pool stops, Join may have taken this thread from the list: it joins it there.
    if (stopping_) return;
    if (threads_ - waiting_ <= base_) continue;
    // Enough others run: this one leaves, to be joined by the next one started or by Join.
    --threads_;
    const auto self = std::find_if(running_.begin(), running_.end(), [](const std::thread& t) {
      return t.get_id() == std::this_thread::get_id();
    });
    ended_.splice(ended_.end(), running_, self);
    return;
  }
}

void WorkerPool::GrowLocked() {
  if (stopping_ || threads_ - waiting_ >= base_ || threads_ >= most_) return;
  // Those that left have returned from Run, or are about to: joining them takes no time.
  for (std::thread& t : ended_) t.join();
  ended_.clear();
  StartLocked(true);
}

void WorkerPool::WaitBegins() noexcept {
  MutexLock lock(&mu_);
  ++waiting_;
  GrowLocked();
}

void WorkerPool::WaitEnds() noexcept {
  MutexLock lock(&mu_);
  --waiting_;
}

void WorkerPool::Stop() {
  {
    MutexLock lock(&mu_);
    stopping_ = true;
  }
  work_.reset();
  io_.stop();
}

void WorkerPool::Join() {
  for (;;) {
    std::list<std::thread> threads;
    {
      MutexLock lock(&mu_);
      threads.splice(threads.end(), running_);
      threads.splice(threads.end(), ended_);
    }
    if (threads.empty()) return;
    for (std::thread& t : threads) t.join();
  }
}

int WorkerPool::ThreadsForTesting() const {
  MutexLock lock(&mu_);
  return threads_;
}

}  // namespace tolvane::http::internal
