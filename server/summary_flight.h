// Summaries being built, one build for all the requests that want the same one (single flight):
// the first request for a summary the cache lacks starts a flight and makes its work under the
// baton, held shared at least (the copy of the colours); every request for it, the first included, then runs or
// awaits the rest of the work without the baton, and all get the one text.
//
// Lock rules:
// - SummaryFlights (which flight serves which summary) has its own mu_: requests start, join and
//   settle flights holding the baton shared, whole or not at all (the copy of the colours needs
//   it shared at least). mu_ is taken after the baton when both are held and
//   is never held across anything else: a flight's own lock is taken only after it is let go.
// - A SummaryFlight's state is guarded by its own mu_, taken after the baton when both are
//   held, never held across a yield, a wait for the baton or a step of the work.
// - The work runs on one participant's thread at a time (the runner), with neither held: it is
//   taken out of the flight while it runs and put back when its runner leaves.
// - Waiters sleep on the flight's own condition variable, woken once when the text is ready and
//   one at a time when the work needs a new runner; they look at whether they are still wanted
//   every kWaiterCheck. A waiter tells its thread's pool that it waits (ScopedBlockingWait), so
//   that the pool runs other requests on another thread meanwhile: a wait holds no one else up.
//
// A request that is no longer wanted leaves at its next check (between two steps of the work,
// or a waiter's kWaiterCheck); the work goes on, run by another participant, as long as one
// wants the text, and stops when none does.
#ifndef TOLVANE_SERVER_SUMMARY_FLIGHT_H_
#define TOLVANE_SERVER_SUMMARY_FLIGHT_H_

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/threads/baton.h"
#include "platform/threads/mutex.h"
#include "server/summary_cache.h"

namespace tolvane {

class SummaryFlight {
 public:
  // How often a waiting request looks at whether its client is still there.
  static constexpr std::chrono::milliseconds kWaiterCheck{50};

  // The work of a summary, done in steps of bounded length by whichever participant runs it.
  class Work {
   public:
    virtual ~Work() = default;
    // One step; true once the work is done. A failure raises and fails the flight.
    virtual bool Step() = 0;
    // The text, after the last step.
    virtual std::shared_ptr<const std::string> Text() = 0;
  };

  // A flight wanted by the request that starts it, which makes its work (Begin) meanwhile.
  SummaryFlight() = default;
  SummaryFlight(const SummaryFlight&) = delete;
  SummaryFlight& operator=(const SummaryFlight&) = delete;

  // Another request wants the text; false (and nothing changed) when the flight has ended
  // without one: no one wanted it any more, or its work failed.
  bool Join();
  // The starting request hands over the work, ready for its first step.
  void Begin(std::unique_ptr<Work> work);
  // The starting request could not make the work: every participant raises `failure`.
  void Fail(std::exception_ptr failure);
  // For the starting request while it makes the work: when no other request wants the text,
  // ends the flight and answers true (the request then leaves); false otherwise.
  bool LeaveIfAlone();

  // The text: runs the work whenever no other participant does, waits otherwise. Raises the
  // work's failure; raises SummaryAbandoned once `abandoned` (when given) answers true at a
  // check, and the request no longer wants the text. Call without the baton.
  std::shared_ptr<const std::string> Await(const std::function<bool()>& abandoned);

  // True once the flight has its text or will never have it: its entry may go.
  bool Ended() const;

  // Steps of the work run so far, and the requests that want the text now (tests).
  int StepsForTesting() const;
  int WantedForTesting() const;

 private:
  enum class State { kRunning, kDone, kFailed, kDeserted };

  // The request no longer wants the text: hands the work on, or ends the flight when no one
  // wants it and answers the work, to be dropped without mu_.
  std::unique_ptr<Work> LeaveLocked() REQUIRES(mu_);

  mutable Mutex mu_;
  CondVar changed_{&mu_};
  // Guarded by mu_
  State state_ GUARDED_BY(mu_) = State::kRunning;
  int wanted_ GUARDED_BY(mu_) = 1;
  // A participant makes or runs the work; when false, work_ waits for a runner.
  bool running_ GUARDED_BY(mu_) = true;
  std::unique_ptr<Work> work_ GUARDED_BY(mu_);
  std::shared_ptr<const std::string> text_ GUARDED_BY(mu_);
  std::exception_ptr failure_ GUARDED_BY(mu_);
  int steps_ GUARDED_BY(mu_) = 0;
};

// The flights under way, by summary. Safe from any thread: own lock (see the lock rules above).
class SummaryFlights {
 public:
  // The flight of `key` made of this very `library` object, joined (SummaryFlight::Join); null
  // when none is under way.
  std::shared_ptr<SummaryFlight> Join(const SummaryCache::Key& key,
                                      const std::shared_ptr<const void>& library);
  // As Join; when no flight is under way, a new one of `key`, wanted by the caller, in place of
  // any ended one, and `*started` true: the caller makes its work (Begin or Fail). Two requests
  // never start the same summary side by side.
  std::shared_ptr<SummaryFlight> JoinOrStart(const SummaryCache::Key& key,
                                             const std::shared_ptr<const void>& library,
                                             bool* started);
  // Forgets `flight` once it has ended (a participant calls it when it is done with it).
  void Settle(const SummaryCache::Key& key, const std::shared_ptr<SummaryFlight>& flight);

  size_t size() const;
  // The requests that want a summary of the library of that upper-cased name (tests).
  int WantedForTesting(const std::string& library) const;

 private:
  struct Entry {
    std::weak_ptr<const void> library;  // identity only
    std::shared_ptr<SummaryFlight> flight;
  };
  mutable Mutex mu_;
  std::map<SummaryCache::Key, Entry> flights_ GUARDED_BY(mu_);
};

}  // namespace tolvane

#endif  // TOLVANE_SERVER_SUMMARY_FLIGHT_H_
