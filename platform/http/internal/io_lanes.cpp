#include "platform/http/internal/io_lanes.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>

namespace tolvane::http::internal {
namespace {

// How often the watcher looks while requests run: a lane held by one request serves its other
// sockets again after one to two looks.
constexpr std::chrono::milliseconds kLook{5};
// The pacer's period: below every connection deadline (seconds).
constexpr std::chrono::milliseconds kPace{500};
// Looks without a request before the watcher sleeps until the next one.
constexpr int kQuietLooks = 200;

thread_local IoLane* current_lane = nullptr;

}  // namespace

IoLane* IoLane::Current() { return current_lane; }

IoLane::OwnRequest::OwnRequest(IoLane& lane) : lane_(lane) {
  // The count first: a watcher that sees the flag sees this request's number with it.
  lane_.requests_started_.fetch_add(1);
  lane_.in_request_.store(true);
  if (lane_.owner_.watcher_idle_.load()) lane_.owner_.WakeWatcher();
}

IoLane::OwnRequest::~OwnRequest() { lane_.in_request_.store(false); }

void IoLane::Start() {
  work_.emplace(context_.get_executor());
  Pace();
  thread_ = std::thread([this] {
    current_lane = this;
    context_.run();
  });
  standby_ = std::thread([this] { Standby(); });
}

void IoLane::Pace() {
  pacer_.expires_after(kPace);
  pacer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) Pace();
  });
}

void IoLane::Standby() {
  mu_.Lock();
  for (;;) {
    while (!cover_ && !ending_) cv_.Wait();
    if (ending_) break;
    mu_.Unlock();
    while (in_request_.load() && !context_.stopped()) context_.run_one_for(kLook);
    // The lane's thread may be asleep with the reactor's turn queued behind it, since a
    // one-thread context wakes nobody for its own events: wake it.
    boost::asio::post(context_, [] {});
    mu_.Lock();
    cover_ = false;
  }
  mu_.Unlock();
}

void IoLane::Cover() {
  MutexLock lock(&mu_);
  if (cover_) return;
  cover_ = true;
  cv_.Signal();
}

void IoLane::End() {
  if (thread_.joinable()) thread_.join();
  {
    MutexLock lock(&mu_);
    ending_ = true;
  }
  cv_.Signal();
  if (standby_.joinable()) standby_.join();
}

IoLanes::IoLanes(int count) {
  for (int i = 0; i < std::max(1, count); ++i) lanes_.push_back(std::make_unique<IoLane>(*this));
}

IoLanes::~IoLanes() {
  Stop();
  // The first lane first: it holds the listeners, whose pending accepts hold sockets (and
  // strands) of the others.
  for (auto& lane : lanes_) lane.reset();
}

IoLane& IoLanes::Next() { return *lanes_[next_.fetch_add(1) % lanes_.size()]; }

void IoLanes::Run() {
  running_ = true;
  for (auto& lane : lanes_) lane->Start();
  watcher_ = std::thread([this] { Watch(); });
}

void IoLanes::Stop() {
  if (!running_) return;
  running_ = false;
  for (auto& lane : lanes_) lane->context_.stop();
  for (auto& lane : lanes_) lane->End();
  {
    MutexLock lock(&mu_);
    ending_ = true;
  }
  cv_.Signal();
  watcher_.join();
}

void IoLanes::WakeWatcher() {
  MutexLock lock(&mu_);
  watcher_idle_.store(false);
  cv_.Signal();
}

void IoLanes::Watch() {
  MutexLock lock(&mu_);
  int quiet = 0;
  while (!ending_) {
    bool busy = false;
    for (auto& lane : lanes_) {
      bool running = lane->in_request_.load();
      uint64_t started = lane->requests_started_.load();
      // Still in the request it was in at the last look: held for a look at least.
      if (running && started == lane->requests_seen_) lane->Cover();
      busy = busy || running || started != lane->requests_seen_;
      lane->requests_seen_ = started;
    }
    quiet = busy ? 0 : quiet + 1;
    if (quiet < kQuietLooks) {
      const auto deadline = std::chrono::steady_clock::now() + kLook;
      while (!ending_ && cv_.WaitUntil(deadline)) {
      }
      continue;
    }
    // Idle: sleep until a lane starts a request. The flag goes up before the lanes are read
    // again, and a lane raises its own before it reads this one, so one of them sees the other.
    watcher_idle_.store(true);
    bool running = false;
    for (auto& lane : lanes_) running = running || lane->in_request_.load();
    if (!running) {
      while (!ending_ && watcher_idle_.load()) cv_.Wait();
    }
    watcher_idle_.store(false);
    quiet = 0;
  }
}

}  // namespace tolvane::http::internal
