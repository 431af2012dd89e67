#include "server/summary_cache.h"

#include <algorithm>

namespace tolvane {

std::shared_ptr<const std::string> SummaryCache::Find(const Key& key,
                                                      const std::shared_ptr<const void>& library) {
  AssertBatonHeldShared();
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.library.lock() != library) return nullptr;
  it->second.used.store(clock_.fetch_add(1) + 1, std::memory_order_relaxed);
  return it->second.text;
}

void SummaryCache::Put(Key key, const std::shared_ptr<const void>& library,
                       std::shared_ptr<const std::string> text) {
  AssertBatonHeld();
  if (!text) return;
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    if (it->first.library == key.library &&
        (it->first.change_count != key.change_count || it->second.library.lock() != library))
      Erase(it);
    it = next;
  }
  if (auto same = entries_.find(key); same != entries_.end()) Erase(same);
  while (bytes_ + text->size() > limit_ && !entries_.empty()) {
    Erase(std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.used.load(std::memory_order_relaxed) <
             b.second.used.load(std::memory_order_relaxed);
    }));
  }
  bytes_ += text->size();
  entries_.try_emplace(std::move(key), library, std::move(text), clock_.fetch_add(1) + 1);
}

void SummaryCache::Drop(const std::string& library) {
  AssertBatonHeld();
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    if (it->first.library == library) Erase(it);
    it = next;
  }
}

void SummaryCache::Erase(std::map<Key, Entry>::iterator it) {
  bytes_ -= it->second.text->size();
  entries_.erase(it);
}

}  // namespace tolvane
