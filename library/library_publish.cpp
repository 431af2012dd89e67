// The publish step of a change of colours (library/library_publish.h), and the reads of a
// library's colours by the holder of its lock.
//
// Lock rules (library/library_publish.h): Publish runs under the library's lock and the whole
// baton, with no yield; the reads under the lock need no baton, as only holders of the lock
// change what they read.
#include "library/library_publish.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "platform/text/names.h"
#include "platform/threads/baton.h"
#include "platform/threads/blocking_wait.h"

namespace tolvane {
namespace {

// Victims of a delete compared one by one rather than through a set.
constexpr size_t kFewVictims = 16;

}  // namespace

void SpotColorLibrary::AssertMayReadUnderLock() const NO_THREAD_SAFETY_ANALYSIS {
#if TOLVANE_CHECK_LOCKS
  if (!lock_.HeldByCurrentThread()) AssertBatonHeldShared();
#endif
}

const std::vector<std::shared_ptr<CMColor>>& SpotColorLibrary::ColoursUnderLock() const
    NO_THREAD_SAFETY_ANALYSIS {
  AssertMayReadUnderLock();
  return Colors;
}

const std::vector<std::shared_ptr<CMColor>>* SpotColorLibrary::ColoursWithKeyUnderLock(
    const std::string& key) const NO_THREAD_SAFETY_ANALYSIS {
  AssertMayReadUnderLock();
  auto it = by_name_.find(key);
  return it == by_name_.end() ? nullptr : &it->second;
}

std::optional<int64_t> SpotColorLibrary::RowIdUnderLock(const CMColor* color) const
    NO_THREAD_SAFETY_ANALYSIS {
  AssertMayReadUnderLock();
  auto row = row_ids_.find(color);
  return row == row_ids_.end() ? std::nullopt : std::optional(row->second);
}

bool SpotColorLibrary::LiveUnder(std::string_view name) {
  return Live() && text::NamesMatch(NameUnderLock(), name) && !RetireIfUnbound();
}

void SpotColorLibrary::Publish(ColourChange& change) {
  AssertBatonHeld();
#if TOLVANE_CHECK_LOCKS
  if (!lock_.HeldByCurrentThread()) AssertMayWrite();
#endif
  if (change.Empty()) return;
  // From here to the end no yield: readers see all of the change or none of it.
  if (change.colours) {
    // The list readers saw goes back into the change, to be freed by its owner.
    Colors.swap(*change.colours);
  } else {
    Colors.insert(Colors.end(), change.added.begin(), change.added.end());
  }
  if (!change.removed.empty()) {
    // Moved up in place: a copy of a long list made aside would cost an atomic count per colour,
    // twice. A few victims are compared directly, more through a set.
    std::vector<const CMColor*> few;
    std::unordered_set<const CMColor*> many;
    for (const auto& color : change.removed) {
      if (change.removed.size() <= kFewVictims) {
        few.push_back(color.get());
      } else {
        many.insert(color.get());
      }
    }
    std::erase_if(Colors, [&](const std::shared_ptr<CMColor>& color) {
      return few.empty() ? many.contains(color.get())
                         : std::find(few.begin(), few.end(), color.get()) != few.end();
    });
  }
  for (const auto& color : change.removed) row_ids_.erase(color.get());
  for (size_t n = 0; n < change.added.size(); ++n)
    row_ids_[change.added[n].get()] = change.added_rows[n];
  // Readers without the baton look colours up by name: the index and the count change in one
  // step for them too.
  std::vector<std::string> removed_keys;
  removed_keys.reserve(change.removed.size());
  for (const auto& color : change.removed) removed_keys.push_back(ColourNameKey(color->name));
  ViewWriter view;
  for (size_t n = 0; n < change.removed.size(); ++n)
    UnindexColour(change.removed[n], removed_keys[n]);
  for (const auto& color : change.added) IndexColour(color);
  ++change_count_;
}

PublishQueue& PublishQueue::Global() {
  static PublishQueue* const queue = new PublishQueue();  // lives as the libraries do
  return *queue;
}

void PublishQueue::Run(const std::function<void()>& step) {
  Waiter me{.step = &step};
  bool first;
  {
    MutexLock lock(&mu_);
    line_.push_back(&me);
    first = line_.front() == &me;
  }
  if (!first) {
    // Another writer's publish, which may run this one's step too: the pool may run other work
    // meanwhile.
    ScopedBlockingWait told;
    MutexLock lock(&mu_);
    while (!me.done && line_.front() != &me) turn_.Wait();
    if (me.done) {
      if (me.failure) std::rethrow_exception(me.failure);
      return;
    }
  }
  // First in line: the steps of everyone waiting once the baton is held go in this hold.
  std::vector<Waiter*> group;
  {
    BatonHolder whole;
    {
      MutexLock lock(&mu_);
      group.assign(line_.begin(), line_.end());
    }
    for (Waiter* waiter : group) {
      try {
        (*waiter->step)();
      } catch (...) {
        waiter->failure = std::current_exception();
      }
    }
  }
  {
    MutexLock lock(&mu_);
    for (Waiter* waiter : group) {
      line_.pop_front();
      waiter->done = true;
    }
    turn_.SignalAll();
  }
  if (me.failure) std::rethrow_exception(me.failure);
}

size_t PublishQueue::WaitingForTesting() {
  MutexLock lock(&mu_);
  return line_.size();
}

}  // namespace tolvane
