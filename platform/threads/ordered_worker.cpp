/*
 * One thread takes pieces from the front of waiting_ and works each one outside the lock, while
 * Add pushes at the back and waits when ahead_ pieces are queued. Worked buffers go back to spare_
 * for Spare to hand out again. A failure of the work ends the thread and is kept for Finish to
 * rethrow; the destructor's stop_ ends the thread without working what is still queued.
 */
#include "platform/threads/ordered_worker.h"

#include <utility>

namespace tolvane {

OrderedWorker::OrderedWorker(Work work, size_t ahead)
    : work_(std::move(work)), ahead_(ahead), thread_([this] { Run(); }) {}

OrderedWorker::~OrderedWorker() {
  {
    MutexLock lock(&mu_);
    stop_ = true;
    changed_.SignalAll();
  }
  if (thread_.joinable()) thread_.join();
}

std::string OrderedWorker::Spare() {
  MutexLock lock(&mu_);
  if (spare_.empty()) return std::string();
  std::string buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

void OrderedWorker::Add(std::string piece) {
  MutexLock lock(&mu_);
  while (ahead_ != 0 && waiting_.size() >= ahead_ && !failure_) changed_.Wait();
  if (failure_) return;  // Finish raises it
  waiting_.push_back(std::move(piece));
  changed_.SignalAll();
}

void OrderedWorker::Finish() {
  {
    MutexLock lock(&mu_);
    finished_ = true;
    changed_.SignalAll();
  }
  thread_.join();
  MutexLock lock(&mu_);
  if (failure_) std::rethrow_exception(failure_);
}

void OrderedWorker::Run() {
  std::string piece;
  for (;;) {
    {
      MutexLock lock(&mu_);
      if (!piece.empty() && spare_.size() < ahead_) spare_.push_back(std::move(piece));
      while (waiting_.empty() && !finished_ && !stop_) changed_.Wait();
      if (stop_ || waiting_.empty()) return;
      piece = std::move(waiting_.front());
      waiting_.pop_front();
      changed_.SignalAll();
    }
    try {
      work_(piece);
    } catch (...) {
      MutexLock lock(&mu_);
      failure_ = std::current_exception();
      changed_.SignalAll();
      return;
    }
  }
}

}  // namespace tolvane
