#include "platform/http/internal/slot_table.h"

#include <algorithm>
#include <utility>

namespace tolvane::http::internal {
namespace {

uint64_t Now() {
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) + 1;
}

}  // namespace

bool SlotTable::Slot::Busy() {
  uint64_t state = state_.load(std::memory_order_acquire);
  // Only an eviction changes a waiting slot's state behind its connection's back.
  while (state != kBusy && state != kEvicted)
    if (state_.compare_exchange_weak(state, kBusy, std::memory_order_acq_rel)) return true;
  return state == kBusy;
}

void SlotTable::Slot::Waiting() {
  uint64_t busy = kBusy;
  state_.compare_exchange_strong(busy, Now(), std::memory_order_acq_rel);
}

void SlotTable::Slot::ReadingBody(bool credentialed) {
  body_bytes_.store(0, std::memory_order_relaxed);
  uint64_t busy = kBusy;
  state_.compare_exchange_strong(busy, Now() | (credentialed ? kPaced : 0),
                                 std::memory_order_acq_rel);
}

SlotTable::SlotTable(size_t capacity, size_t per_address, Pace pace)
    : capacity_(std::max<size_t>(1, capacity)),
      per_address_(std::max<size_t>(1, per_address)),
      pace_(pace) {}

std::shared_ptr<SlotTable::Slot> SlotTable::Take(const std::string& address,
                                                 std::weak_ptr<Holder> holder) {
  std::shared_ptr<Holder> evicted;
  std::shared_ptr<Slot> slot;
  {
    MutexLock lock(&mu_);
    auto entry = addresses_.try_emplace(address).first;
    if (entry->second.size() < per_address_) {
      if (slots_.size() >= capacity_) evicted = EvictFor(*entry);
      if (slots_.size() < capacity_) {
        slot = std::make_shared<Slot>();
        slot->holder_ = std::move(holder);
        slot->address_ = &*entry;
        slot->index_ = entry->second.size();
        slot->counted_ = true;
        slot->state_.store(Now());
        entry->second.push_back(slot.get());
        slots_.emplace(slot.get(), slot);
      }
    }
    if (entry->second.empty()) addresses_.erase(entry);
  }
  if (evicted) evicted->Evict();
  return slot;
}

bool SlotTable::MayGiveWay(const Slot& slot, uint64_t state, uint64_t now) const {
  if (state == Slot::kBusy || state == Slot::kEvicted) return false;
  if ((state & Slot::kPaced) == 0) return true;
  const uint64_t since = state & ~Slot::kPaced;
  const auto elapsed = std::chrono::steady_clock::duration(now > since ? now - since : 0);
  if (elapsed < pace_.grace) return false;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return double(slot.body_bytes_.load(std::memory_order_relaxed)) <
         double(pace_.bytes_per_second) * seconds;
}

std::shared_ptr<SlotTable::Holder> SlotTable::EvictFor(const Entry& newcomer) {
  // Full tables are rare outside an attack; a scan then costs less than keeping an order up to
  // date at every request. A connection that turns busy during the scan wins, and the scan
  // looks again.
  auto unknown_of = [](const std::vector<Slot*>& slots) {
    return size_t(std::count_if(slots.begin(), slots.end(), [](const Slot* slot) {
      return !slot->known_.load(std::memory_order_relaxed);
    }));
  };
  // What the newcomer's address holds, of unknown connections and in all; a newcomer is unknown.
  const size_t newcomer_holds[2] = {unknown_of(newcomer.second), newcomer.second.size()};
  for (int look = 0; look < 3; ++look) {
    const uint64_t now = Now();
    Slot* victim = nullptr;
    uint64_t victim_state = 0, victim_since = 0;
    int victim_class = 2;
    size_t victim_holds = 0;
    for (const auto& [address, slots] : addresses_) {
      const size_t holds[2] = {unknown_of(slots), slots.size()};
      for (Slot* slot : slots) {
        const int known = slot->known_.load(std::memory_order_relaxed) ? 1 : 0;
        if (known > victim_class || holds[known] <= newcomer_holds[known]) continue;
        const uint64_t state = slot->state_.load(std::memory_order_relaxed);
        if (!MayGiveWay(*slot, state, now)) continue;
        const uint64_t since = state & ~Slot::kPaced;
        if (known == victim_class && (holds[known] < victim_holds ||
                                      (holds[known] == victim_holds && since >= victim_since)))
          continue;
        victim = slot;
        victim_state = state;
        victim_since = since;
        victim_class = known;
        victim_holds = holds[known];
      }
    }
    if (victim == nullptr) return nullptr;
    if (victim->state_.compare_exchange_strong(victim_state, Slot::kEvicted,
                                               std::memory_order_acq_rel)) {
      std::shared_ptr<Holder> holder = victim->holder_.lock();
      Forget(*victim);
      return holder;
    }
  }
  return nullptr;
}

void SlotTable::Forget(Slot& slot) {
  if (!slot.counted_) return;
  slot.counted_ = false;
  auto* entry = slot.address_;
  std::vector<Slot*>& slots = entry->second;
  slots[slot.index_] = slots.back();
  slots[slot.index_]->index_ = slot.index_;
  slots.pop_back();
  if (slots.empty()) addresses_.erase(addresses_.find(entry->first));
  slots_.erase(&slot);  // may destroy `slot`
}

void SlotTable::Release(Slot& slot) {
  MutexLock lock(&mu_);
  Forget(slot);
}

size_t SlotTable::size() const {
  MutexLock lock(&mu_);
  return slots_.size();
}

size_t SlotTable::HeldBy(const std::string& address) const {
  MutexLock lock(&mu_);
  auto entry = addresses_.find(address);
  return entry == addresses_.end() ? 0 : entry->second.size();
}

}  // namespace tolvane::http::internal
