// The I/O threads of a web host as lanes: each lane is one thread running an I/O context of its
// own, and each connection lives on one lane, so a socket event never wakes a second thread (a
// shared context wakes another thread at every event to wait for the next one).
//
// A lane's thread may answer a request itself (a request of its own, marked by OwnRequest).
// Should one take longer than a few milliseconds (a large summary, an upload, a handler that
// waits), the lane's standby thread serves its other sockets until it ends, so no connection
// waits for another's request. A watcher thread looks at the lanes every few milliseconds while
// requests run, and sleeps while the host is idle.
//
// The rule for code on a lane's thread: outside a request of its own, it never blocks. Nothing
// covers the lane then, so every socket on it would wait. File I/O and syncs (a body sink's
// writes, its end that removes an unfinished file and syncs the folder) and waits for anything
// but the baton's brief try go to a worker, which posts the outcome back to the connection.
//
// Safe from any thread: own locks; OwnRequest only on the lane's own thread.
#ifndef TOLVANE_PLATFORM_HTTP_INTERNAL_IO_LANES_H_
#define TOLVANE_PLATFORM_HTTP_INTERNAL_IO_LANES_H_

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/threads/mutex.h"

namespace tolvane::http::internal {

class IoLanes;

class IoLane {
 public:
  explicit IoLane(IoLanes& owner) : owner_(owner) {}

  boost::asio::io_context& context() { return context_; }

  // The lane whose own thread is calling; null on any other thread (workers, standby threads).
  static IoLane* Current();

  // Marks the calling lane thread as answering a request itself, for its scope.
  class OwnRequest {
   public:
    explicit OwnRequest(IoLane& lane);
    ~OwnRequest();
    OwnRequest(const OwnRequest&) = delete;
    OwnRequest& operator=(const OwnRequest&) = delete;

   private:
    IoLane& lane_;
  };

 private:
  friend class IoLanes;

  void Start();
  void Pace();
  // Serves the lane's sockets while its thread is held by a request of its own.
  void Standby();
  void Cover();
  void End();

  IoLanes& owner_;
  // One thread runs the context (its standby only while the lane's thread is held), so the
  // scheduler never wakes a second thread for the next event.
  boost::asio::io_context context_{1};
  // Connections whose request is with a worker have no operation pending; the guard keeps the
  // lane running for their answers until the host stops.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  // Always the lane's earliest deadline: the connections' deadlines, set and moved at every
  // request, then never change the earliest one, so they do not reprogram the kernel's timer
  // (a system call each, two a request).
  boost::asio::steady_timer pacer_{context_};
  std::atomic<uint64_t> requests_started_{0};
  std::atomic<bool> in_request_{false};
  uint64_t requests_seen_ = 0;  // the watcher's own

  Mutex mu_;
  CondVar cv_{&mu_};
  bool cover_ GUARDED_BY(mu_) = false;  // the standby thread is asked to serve
  bool ending_ GUARDED_BY(mu_) = false;
  std::thread thread_;
  std::thread standby_;
};

class IoLanes {
 public:
  explicit IoLanes(int count);
  // Stops and joins every thread (Stop).
  ~IoLanes();
  IoLanes(const IoLanes&) = delete;
  IoLanes& operator=(const IoLanes&) = delete;

  // The lanes in turn, for new connections.
  IoLane& Next();
  IoLane& First() { return *lanes_.front(); }

  // Starts the threads.
  void Run();
  // Stops every context (handlers already running finish) and joins the threads. Idempotent.
  void Stop();

 private:
  friend class IoLane;

  void Watch();
  void WakeWatcher();

  std::vector<std::unique_ptr<IoLane>> lanes_;
  std::atomic<size_t> next_{0};

  Mutex mu_;
  CondVar cv_{&mu_};
  bool ending_ GUARDED_BY(mu_) = false;
  // Set while the watcher sleeps for want of requests; a lane starting one wakes it.
  std::atomic<bool> watcher_idle_{false};
  std::thread watcher_;
  bool running_ = false;
};

}  // namespace tolvane::http::internal

#endif  // TOLVANE_PLATFORM_HTTP_INTERNAL_IO_LANES_H_
