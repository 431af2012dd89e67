#include "server/summary_flight.h"

#include <utility>
#include <vector>

#include "library/spot_color_library.h"
#include "platform/threads/blocking_wait.h"

namespace tolvane {

bool SummaryFlight::Join() {
  MutexLock lock(&mu_);
  if (state_ == State::kDone) return true;
  if (state_ != State::kRunning) return false;
  ++wanted_;
  return true;
}

void SummaryFlight::Begin(std::unique_ptr<Work> work) {
  MutexLock lock(&mu_);
  work_ = std::move(work);
  // The starting request runs it next (Await); no one needs waking.
  running_ = false;
}

void SummaryFlight::Fail(std::exception_ptr failure) {
  MutexLock lock(&mu_);
  if (state_ != State::kRunning) return;
  state_ = State::kFailed;
  failure_ = std::move(failure);
  running_ = false;
  changed_.SignalAll();
}

bool SummaryFlight::LeaveIfAlone() {
  MutexLock lock(&mu_);
  if (wanted_ != 1) return false;
  wanted_ = 0;
  running_ = false;
  state_ = State::kDeserted;
  return true;
}

bool SummaryFlight::Ended() const {
  MutexLock lock(&mu_);
  return state_ != State::kRunning;
}

int SummaryFlight::StepsForTesting() const {
  MutexLock lock(&mu_);
  return steps_;
}

int SummaryFlight::WantedForTesting() const {
  MutexLock lock(&mu_);
  return state_ == State::kRunning ? wanted_ : 0;
}

std::unique_ptr<SummaryFlight::Work> SummaryFlight::LeaveLocked() {
  if (--wanted_ > 0) {
    // A waiter takes the work over; one is enough.
    if (!running_ && work_) changed_.Signal();
    return nullptr;
  }
  state_ = State::kDeserted;
  return std::move(work_);
}

std::shared_ptr<const std::string> SummaryFlight::Await(const std::function<bool()>& abandoned) {
  const auto gone = [&] { return abandoned && abandoned(); };
  std::unique_ptr<Work> dropped;  // destroyed (its threads joined) without mu_
  mu_.Lock();
  for (;;) {
    if (state_ == State::kDone) {
      std::shared_ptr<const std::string> text = text_;
      mu_.Unlock();
      return text;
    }
    if (state_ == State::kFailed) {
      std::exception_ptr failure = failure_;
      mu_.Unlock();
      std::rethrow_exception(failure);
    }
    if (state_ == State::kDeserted) {
      // Only a caller that did not want it (a mistake) sees this.
      mu_.Unlock();
      throw SummaryAbandoned("the summary's request was abandoned");
    }
    if (!running_ && work_) {
      running_ = true;
      std::unique_ptr<Work> work = std::move(work_);
      mu_.Unlock();
      // This request's turn: it runs the work until it is done or the request leaves.
      bool done = false, left = false;
      int steps = 0;
      std::exception_ptr failure;
      std::shared_ptr<const std::string> text;
      try {
        while (!(left = gone())) {
          ++steps;
          if (work->Step()) break;
        }
        if (!left) {
          text = work->Text();
          done = true;
        }
      } catch (...) {
        failure = std::current_exception();
      }
      mu_.Lock();
      steps_ += steps;
      running_ = false;
      if (done || failure) {
        state_ = done ? State::kDone : State::kFailed;
        text_ = text;
        failure_ = failure;
        changed_.SignalAll();
        mu_.Unlock();
        work.reset();
        if (failure) std::rethrow_exception(failure);
        return text;
      }
      work_ = std::move(work);
      dropped = LeaveLocked();
      mu_.Unlock();
      dropped.reset();
      throw SummaryAbandoned("the summary's request was abandoned");
    }
    {
      // Another participant runs the work: the pool may run other requests meanwhile.
      ScopedBlockingWait told;
      changed_.WaitUntil(std::chrono::steady_clock::now() + kWaiterCheck);
    }
    if (state_ != State::kRunning || (!running_ && work_)) continue;
    // Still another's work: is this request still wanted? (A system call: not under mu_.)
    mu_.Unlock();
    const bool leave = gone();
    mu_.Lock();
    if (leave && state_ == State::kRunning) {
      dropped = LeaveLocked();
      mu_.Unlock();
      dropped.reset();
      throw SummaryAbandoned("the summary's request was abandoned");
    }
  }
}

std::shared_ptr<SummaryFlight> SummaryFlights::Join(const SummaryCache::Key& key,
                                                    const std::shared_ptr<const void>& library) {
  std::shared_ptr<SummaryFlight> flight;
  {
    MutexLock lock(&mu_);
    auto it = flights_.find(key);
    if (it == flights_.end() || it->second.library.lock() != library) return nullptr;
    flight = it->second.flight;
  }
  // A flight that ended meanwhile answers false; its entry goes at its Settle.
  return flight->Join() ? flight : nullptr;
}

std::shared_ptr<SummaryFlight> SummaryFlights::JoinOrStart(
    const SummaryCache::Key& key, const std::shared_ptr<const void>& library, bool* started) {
  *started = false;
  std::shared_ptr<SummaryFlight> seen;
  for (;;) {
    {
      MutexLock lock(&mu_);
      auto it = flights_.find(key);
      const bool ours = it != flights_.end() && it->second.library.lock() == library;
      // Nothing under way, a flight of another object of the library, or the flight found
      // ended when joined (and still in place): a new one.
      if (!ours || it->second.flight == seen) {
        auto flight = std::make_shared<SummaryFlight>();
        flights_.insert_or_assign(key, Entry{library, flight});
        *started = true;
        return flight;
      }
      seen = it->second.flight;
    }
    // A flight's own lock only after mu_ is let go; one that ended meanwhile answers false.
    if (seen->Join()) return seen;
  }
}

void SummaryFlights::Settle(const SummaryCache::Key& key,
                            const std::shared_ptr<SummaryFlight>& flight) {
  if (!flight->Ended()) return;
  MutexLock lock(&mu_);
  auto it = flights_.find(key);
  if (it != flights_.end() && it->second.flight == flight) flights_.erase(it);
}

size_t SummaryFlights::size() const {
  MutexLock lock(&mu_);
  return flights_.size();
}

int SummaryFlights::WantedForTesting(const std::string& library) const {
  std::vector<std::shared_ptr<SummaryFlight>> flights;
  {
    MutexLock lock(&mu_);
    for (const auto& [key, entry] : flights_)
      if (key.library == library) flights.push_back(entry.flight);
  }
  int wanted = 0;
  for (const auto& flight : flights) wanted += flight->WantedForTesting();
  return wanted;
}

}  // namespace tolvane
