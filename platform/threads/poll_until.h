// PollUntil: a bounded wait on a condition for tests, so that a failure ends the test instead of
// hanging it.
//
// Safe from any thread.
#ifndef TOLVANE_PLATFORM_THREADS_POLL_UNTIL_H_
#define TOLVANE_PLATFORM_THREADS_POLL_UNTIL_H_

#include <chrono>
#include <functional>
#include <thread>

namespace tolvane {

// Looks at `condition` every millisecond until it holds (true) or `limit` has passed (false).
inline bool PollUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tolvane

#endif  // TOLVANE_PLATFORM_THREADS_POLL_UNTIL_H_
