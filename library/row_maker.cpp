#include "library/row_maker.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/threads/baton.h"

namespace tolvane {

SpotColorLibrary::RowMaker::RowMaker(std::vector<const CMColor*> colours)
    : colours_(std::move(colours)),
      rows_(colours_.size()),
      ready_(std::make_unique<std::atomic<bool>[]>(colours_.size())) {
  // A colour listed twice (renamed the second time) is one object: one thread for that.
  std::vector<const CMColor*> distinct = colours_;
  std::sort(distinct.begin(), distinct.end());
  const bool shared = std::adjacent_find(distinct.begin(), distinct.end()) != distinct.end();
  // A few rows are made here, where starting threads would cost more than it saves.
  if (colours_.size() < 64 || shared) {
    BatonReleaserIfHeld release;
    Make();
    return;
  }
  for (int t = 0; t < 4; ++t) makers_.emplace_back([this] { Make(); });
}

SpotColorLibrary::RowMaker::~RowMaker() {
  next_.store(colours_.size(), std::memory_order_relaxed);
  for (std::thread& maker : makers_) maker.join();
}

const std::optional<std::string>& SpotColorLibrary::RowMaker::Row(size_t n) {
  ready_[n].wait(false, std::memory_order_acquire);
  return rows_[n];
}

void SpotColorLibrary::RowMaker::Make() {
  for (size_t n; (n = next_.fetch_add(1, std::memory_order_relaxed)) < colours_.size();) {
    try {
      rows_[n] = RowData(*colours_[n]);
    } catch (const std::exception&) {
      // Left null.
    }
    ready_[n].store(true, std::memory_order_release);
    ready_[n].notify_all();
  }
}

}  // namespace tolvane
