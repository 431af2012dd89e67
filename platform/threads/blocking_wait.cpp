/*
 * Keeps each thread's observer and whether that thread is already inside a told wait, so that only
 * the outermost ScopedBlockingWait on a thread with an observer calls WaitBegins and, on leaving,
 * WaitEnds.
 */
#include "platform/threads/blocking_wait.h"

namespace tolvane {
namespace {

thread_local BlockingWaitObserver* observer = nullptr;
thread_local bool waiting = false;

}  // namespace

void SetBlockingWaitObserver(BlockingWaitObserver* o) { observer = o; }

bool CurrentThreadMayWait() { return observer != nullptr; }

ScopedBlockingWait::ScopedBlockingWait() noexcept : told_(observer != nullptr && !waiting) {
  if (!told_) return;
  waiting = true;
  observer->WaitBegins();
}

ScopedBlockingWait::~ScopedBlockingWait() {
  if (!told_) return;
  waiting = false;
  observer->WaitEnds();
}

}  // namespace tolvane
