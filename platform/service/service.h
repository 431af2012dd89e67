// The service layer: how the process learns that it must stop or continue, and how it tells
// the service manager about its state.
//
// When systemd starts the program (NOTIFY_SOCKET is set) it runs as a service: SIGTERM (and
// SIGINT) are the stop control, SIGHUP the continue control, and NotifyReady/NotifyStopping
// report to the manager. Otherwise it runs as a console program: SIGINT, SIGTERM and SIGHUP
// interrupt the run, which then ends without the application's stop events.
//
// Controls are queued and taken by the main thread's run loop, so the application's events run
// between other work, never inside a signal handler. Before the run takes controls (while the
// program starts) a stop ends the process at once instead (EndProcessOnStop).
//
// Safe from any thread: own lock.
#ifndef TOLVANE_PLATFORM_SERVICE_SERVICE_H_
#define TOLVANE_PLATFORM_SERVICE_SERVICE_H_

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>

#include "platform/threads/mutex.h"

namespace tolvane::service {

// Stored nowhere.
enum class Control {
  kStop,       // service stop: Stopping, then the stop sequence
  kShutdown,   // the machine shuts down: as kStop, with the shutdown flag
  kPause,      // service pause: requests are still served
  kContinue,   // service continue: Resumed
  kInterrupt,  // console Ctrl-C or kill: the run ends without stop events
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread so that every thread started after it
// inherits the mask and only ControlQueue's signal thread receives them. Call first thing in
// main, before any thread exists.
void BlockControlSignals();

class ControlQueue {
 public:
  // `service_mode`: whether the process runs under the service manager. Does not watch signals.
  explicit ControlQueue(bool service_mode);
  // Stops the signal thread, if any.
  ~ControlQueue();
  ControlQueue(const ControlQueue&) = delete;
  ControlQueue& operator=(const ControlQueue&) = delete;

  // True when NOTIFY_SOCKET names the service manager's socket.
  static bool StartedByServiceManager();

  // Turns SIGINT, SIGTERM and SIGHUP into controls from now on. BlockControlSignals must have
  // run on the main thread before any other thread started.
  void WatchSignals();

  // While on, a signal that would queue kStop or kInterrupt ends the process at once instead, as
  // that signal's default action does: a start-up takes no controls, and one that blocks or takes
  // long must not hold a stop back. Off when constructed; the run turns it off once it serves.
  void EndProcessOnStop(bool on);

  bool service_mode() const { return service_mode_; }

  // The last signal turned into a control; 0 when none came.
  int LastSignal();

  // Queues a control (signals, tests).
  void Post(Control control);
  // Waits for the next control. With a timeout, nullopt when none came in time.
  Control Wait();
  std::optional<Control> WaitFor(std::chrono::milliseconds timeout);

  // Service-manager notifications; no-ops in console mode or when the socket is unusable.
  void NotifyReady();
  void NotifyStopping();

 private:
  void Notify(const std::string& message);
  void SignalLoop();

  // Constant after construction
  const bool service_mode_;

  Mutex mu_;
  CondVar cv_{&mu_};
  std::deque<Control> queue_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  bool end_process_on_stop_ GUARDED_BY(mu_) = false;
  int last_signal_ GUARDED_BY(mu_) = 0;

  std::thread signal_thread_;
};

}  // namespace tolvane::service

#endif  // TOLVANE_PLATFORM_SERVICE_SERVICE_H_
