#include "platform/http/internal/slot_table.h"

#include <algorithm>
#include <chrono>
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

SlotTable::SlotTable(size_t capacity, size_t per_address)
    : capacity_(std::max<size_t>(1, capacity)), per_address_(std::max<size_t>(1, per_address)) {}

std::shared_ptr<SlotTable::Slot> SlotTable::Take(const std::string& address,
                                                 std::weak_ptr<Holder> holder) {
  std::shared_ptr<Holder> evicted;
  std::shared_ptr<Slot> slot;
  {
    MutexLock lock(&mu_);
    auto entry = addresses_.try_emplace(address).first;
    const size_t holds = entry->second.size();
    if (holds < per_address_) {
      if (slots_.size() >= capacity_) evicted = EvictFor(holds);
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

std::shared_ptr<SlotTable::Holder> SlotTable::EvictFor(size_t newcomer_holds) {
  // Full tables are rare outside an attack; a scan then costs less than keeping an order up to
  // date at every request. A connection that turns busy during the scan wins, and the scan
  // looks again.
  for (int look = 0; look < 3; ++look) {
    Slot* victim = nullptr;
    uint64_t victim_since = 0;
    size_t victim_holds = newcomer_holds;
    for (const auto& [address, slots] : addresses_) {
      if (slots.size() < victim_holds || (slots.size() == victim_holds && victim == nullptr))
        continue;
      for (Slot* slot : slots) {
        uint64_t since = slot->state_.load(std::memory_order_relaxed);
        if (since == Slot::kBusy || since == Slot::kEvicted) continue;
        if (victim == nullptr || slots.size() > victim_holds || since < victim_since) {
          victim = slot;
          victim_since = since;
          victim_holds = slots.size();
        }
      }
    }
    if (victim == nullptr) return nullptr;
    if (victim->state_.compare_exchange_strong(victim_since, Slot::kEvicted,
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
