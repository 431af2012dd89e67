#include "server/summary_cache.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/sysinfo/system_info.h"

namespace tolvane {
namespace {

// What the heap adds to each block it hands out (its header and rounding), as glibc's does.
constexpr size_t kBlockOverhead = 16;

// The heap bytes of a string beyond its object.
size_t HeapBytes(const std::string& s) {
  return s.capacity() > std::string().capacity() ? s.capacity() + 1 + kBlockOverhead : 0;
}

}  // namespace

size_t SummaryCache::DefaultCeiling() {
  const int64_t physical = sysinfo::HostSystemInfo().SystemMemoryStatistics().total_physical;
  return std::max(kFloorBytes, static_cast<size_t>(std::max<int64_t>(physical, 0) / 8));
}

size_t SummaryCache::Cost(const Key& key, const std::string& text) {
  // A list node with the key and the pointers, an index node, a node of the library's sizes,
  // the text's shared block (the string's header) and the heap blocks of the strings.
  constexpr size_t kNodes = (sizeof(Item) + 2 * sizeof(void*) + kBlockOverhead) +
                            (sizeof(void*) * 2 + 4 * sizeof(void*) + kBlockOverhead) +
                            (sizeof(size_t) + 4 * sizeof(void*) + kBlockOverhead) +
                            (sizeof(std::string) + 2 * sizeof(int) + kBlockOverhead);
  return kNodes + HeapBytes(key.library) + HeapBytes(key.filter) + HeapBytes(key.ill) +
         HeapBytes(key.obs) + HeapBytes(text);
}

size_t SummaryCache::Allowance(const Library& library) {
  return library.sizes.empty() ? 0 : 2 * *library.sizes.rbegin();
}

size_t SummaryCache::LimitLocked() const {
  return std::min(ceiling_, std::max(floor_, allowance_));
}

void SummaryCache::SetCeiling(size_t ceiling) {
  MutexLock lock(&mu_);
  ceiling_ = ceiling;
}

std::shared_ptr<const std::string> SummaryCache::Find(const Key& key,
                                                      const std::shared_ptr<const void>& library) {
  MutexLock lock(&mu_);
  auto it = index_.find(std::cref(key));
  if (it == index_.end() || it->second->library.lock() != library) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->text;
}

void SummaryCache::EraseLocked(Index::iterator it, std::shared_ptr<const std::string>& dropped) {
  Lru::iterator item = it->second;
  ++looked_at_;
  bytes_ -= item->cost;
  auto owner = libraries_.find(item->key.library);
  allowance_ -= Allowance(owner->second);
  owner->second.sizes.erase(owner->second.sizes.find(item->text->size()));
  if (owner->second.sizes.empty()) {
    libraries_.erase(owner);
  } else {
    allowance_ += Allowance(owner->second);
  }
  dropped = std::move(item->text);
  index_.erase(it);
  lru_.erase(item);
}

void SummaryCache::DropLocked(const std::string& library,
                              std::vector<std::shared_ptr<const std::string>>& dropped) {
  if (!libraries_.contains(library)) return;
  // The index is in the order of the keys, whose first part is the library: its texts are
  // neighbours there, and no other text is looked at.
  const Key first{library, 0, "", "", ""};
  for (auto it = index_.lower_bound(std::cref(first));
       it != index_.end() && it->first.get().library == library;) {
    auto next = std::next(it);
    EraseLocked(it, dropped.emplace_back());
    it = next;
  }
}

void SummaryCache::Put(Key key, const std::shared_ptr<const void>& library,
                       std::shared_ptr<const std::string> text) {
  if (!text) return;
  std::vector<std::shared_ptr<const std::string>> dropped;  // let go of without mu_
  MutexLock lock(&mu_);
  if (auto owner = libraries_.find(key.library);
      owner != libraries_.end() && (owner->second.change_count != key.change_count ||
                                    owner->second.object.lock() != library)) {
    DropLocked(key.library, dropped);
  }
  if (auto same = index_.find(std::cref(key)); same != index_.end())
    EraseLocked(same, dropped.emplace_back());

  const size_t cost = Cost(key, *text);
  const size_t text_size = text->size();
  lru_.push_front(Item{std::move(key), library, std::move(text), cost});
  index_.emplace(std::cref(lru_.front().key), lru_.begin());
  auto [owner, made] = libraries_.try_emplace(lru_.front().key.library);
  if (made) {
    owner->second.change_count = lru_.front().key.change_count;
    owner->second.object = library;
  }
  allowance_ -= Allowance(owner->second);
  owner->second.sizes.insert(text_size);
  allowance_ += Allowance(owner->second);
  bytes_ += cost;

  // The least recently used go first; the new text stays, alone if it must.
  while (bytes_ > LimitLocked() && lru_.size() > 1) {
    EraseLocked(index_.find(std::cref(lru_.back().key)), dropped.emplace_back());
  }
}

void SummaryCache::Drop(const std::string& library) {
  std::vector<std::shared_ptr<const std::string>> dropped;  // let go of without mu_
  MutexLock lock(&mu_);
  DropLocked(library, dropped);
}

size_t SummaryCache::bytes() const {
  MutexLock lock(&mu_);
  return bytes_;
}

size_t SummaryCache::size() const {
  MutexLock lock(&mu_);
  return lru_.size();
}

size_t SummaryCache::limit() const {
  MutexLock lock(&mu_);
  return LimitLocked();
}

uint64_t SummaryCache::LookedAtForTesting() const {
  MutexLock lock(&mu_);
  return looked_at_;
}

}  // namespace tolvane
