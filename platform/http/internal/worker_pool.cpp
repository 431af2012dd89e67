#include "platform/http/internal/worker_pool.h"

#include <algorithm>
#include <utility>

namespace tolvane::http::internal {

WorkerPool::WorkerPool(int threads, int extra)
    : base_(std::max(1, threads)), most_(base_ + std::max(0, extra)) {
  work_.emplace(io_.get_executor());
  MutexLock lock(&mu_);
  for (int i = 0; i < base_; ++i) {
    ++threads_;
    running_.emplace_back([this] { Run(false); });
  }
}

WorkerPool::~WorkerPool() {
  Stop();
  Join();
}

void WorkerPool::Run(bool spare) {
  SetBlockingWaitObserver(this);
  if (!spare) {
    io_.run();
    return;
  }
  for (;;) {
    const size_t ran = io_.run_one_for(kSpareIdle);
    if (io_.stopped()) return;
    if (ran != 0) continue;
    MutexLock lock(&mu_);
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
  ++threads_;
  running_.emplace_back([this] { Run(true); });
}

void WorkerPool::WaitBegins() {
  MutexLock lock(&mu_);
  ++waiting_;
  GrowLocked();
}

void WorkerPool::WaitEnds() {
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
