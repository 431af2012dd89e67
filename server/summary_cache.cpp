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
  return DefaultCeiling(sysinfo::HostSystemInfo().SystemMemoryStatistics().total_physical);
}

size_t SummaryCache::DefaultCeiling(int64_t physical_bytes) {
  return std::max(kFloorBytes, static_cast<size_t>(std::max<int64_t>(physical_bytes, 0) / 8));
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
  return library.once.empty() ? 0 : 2 * *library.once.rbegin();
}

size_t SummaryCache::OnceLimitLocked() const {
  return std::min(ceiling_, std::max(floor_, allowance_));
}

size_t SummaryCache::LimitLocked() const {
  return std::min(ceiling_, std::max(floor_, allowance_) + in_use_bytes_);
}

void SummaryCache::SetCeiling(size_t ceiling) {
  MutexLock lock(&mu_);
  ceiling_ = ceiling;
}

void SummaryCache::CountLocked(Item& item) {
  bytes_ += item.cost;
  Library& owner = libraries_.find(item.key.library)->second;
  if (item.in_use) {
    in_use_bytes_ += item.cost;
    return;
  }
  allowance_ -= Allowance(owner);
  owner.once.insert(item.cost);
  allowance_ += Allowance(owner);
}

void SummaryCache::UncountLocked(const Item& item) {
  bytes_ -= item.cost;
  Library& owner = libraries_.find(item.key.library)->second;
  if (item.in_use) {
    in_use_bytes_ -= item.cost;
    return;
  }
  allowance_ -= Allowance(owner);
  owner.once.erase(owner.once.find(item.cost));
  allowance_ += Allowance(owner);
}

std::shared_ptr<const std::string> SummaryCache::Find(const Key& key,
                                                      const std::shared_ptr<const void>& library) {
  MutexLock lock(&mu_);
  auto it = index_.find(std::cref(key));
  if (it == index_.end() || it->second->library.lock() != library) return nullptr;
  Item& item = *it->second;
  if (!item.in_use) {
    UncountLocked(item);
    item.in_use = true;
    CountLocked(item);
    in_use_.splice(in_use_.begin(), once_, it->second);
  } else {
    in_use_.splice(in_use_.begin(), in_use_, it->second);
  }
  return item.text;
}

void SummaryCache::EraseLocked(Index::iterator it, std::shared_ptr<const std::string>& dropped) {
  Lru::iterator item = it->second;
  ++looked_at_;
  UncountLocked(*item);
  auto owner = libraries_.find(item->key.library);
  if (--owner->second.texts == 0) libraries_.erase(owner);
  dropped = std::move(item->text);
  index_.erase(it);
  (item->in_use ? in_use_ : once_).erase(item);
}

void SummaryCache::EvictLocked(Lru& list, std::shared_ptr<const std::string>& dropped) {
  auto it = index_.find(std::cref(list.back().key));
  if (!left_index_.contains(std::cref(list.back().key))) {
    left_.push_back(list.back().key);
    left_index_.emplace(std::cref(left_.back()), std::prev(left_.end()));
    left_bytes_ += Cost(left_.back(), std::string());
    while (left_.size() > kReturnKeys || left_bytes_ > kReturnKeyBytes) ForgetOldestLeftLocked();
  }
  EraseLocked(it, dropped);
}

void SummaryCache::ForgetOldestLeftLocked() {
  left_bytes_ -= Cost(left_.front(), std::string());
  left_index_.erase(std::cref(left_.front()));
  left_.pop_front();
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
  bool in_use = false;
  if (auto same = index_.find(std::cref(key)); same != index_.end()) {
    in_use = same->second->in_use;
    EraseLocked(same, dropped.emplace_back());
  }
  // Asked for again soon after it had to leave: the budget was too small for what is in use.
  if (auto left = left_index_.find(std::cref(key)); left != left_index_.end()) {
    in_use = true;
    Left::iterator at = left->second;
    left_bytes_ -= Cost(*at, std::string());
    left_index_.erase(left);
    left_.erase(at);
  }

  const size_t cost = Cost(key, *text);
  Lru& list = in_use ? in_use_ : once_;
  list.push_front(Item{std::move(key), library, std::move(text), cost, in_use});
  Item& item = list.front();
  index_.emplace(std::cref(item.key), list.begin());
  auto [owner, made] = libraries_.try_emplace(item.key.library);
  if (made) {
    owner->second.change_count = item.key.change_count;
    owner->second.object = library;
  }
  ++owner->second.texts;
  CountLocked(item);

  // Texts asked for once beyond their room go, the least recently used first; then, beyond the
  // ceiling, those in use. The new text stays, alone if it must.
  const auto others = [&](const Lru& from) { return from.size() > (&from == &list ? 1u : 0u); };
  while (bytes_ - in_use_bytes_ > OnceLimitLocked() && others(once_))
    EvictLocked(once_, dropped.emplace_back());
  while (bytes_ > ceiling_ && (others(once_) || others(in_use_)))
    EvictLocked(others(once_) ? once_ : in_use_, dropped.emplace_back());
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
  return index_.size();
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
