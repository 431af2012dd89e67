/*
 * Keeps the books behind the slot header's policy. Take admits a connection and, when the table is
 * full, has EvictFor pick a waiting slot to close. Known moves a slot from the unknown counts to
 * its account's and client's counts. Release and eviction both undo a slot's counts through
 * Forget, which runs once per slot because of counted_. A slot's state changes use
 * compare-exchange on state_ without the lock, so an eviction's exchange to kEvicted and the
 * connection's own change race, and whichever lands first wins.
 */
#include "platform/http/internal/slot_table.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "platform/limits/network_prefix.h"

namespace tolvane::http::internal {
namespace {

// Adds 1 so a waiting stamp is never 0, the value of kBusy.
uint64_t Now() {
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) + 1;
}

}  // namespace

bool SlotTable::Slot::Busy() {
  // Swaps any waiting stamp, paced or not, for kBusy. It fails only on kEvicted, and a slot
  // already busy stays busy.
  uint64_t state = state_.load(std::memory_order_acquire);
  // Only an eviction changes a waiting slot's state behind its connection's back.
  while (state != kBusy && state != kEvicted)
    if (state_.compare_exchange_weak(state, kBusy, std::memory_order_acq_rel)) return true;
  return state == kBusy;
}

// Restamps even a paced state, which drops kPaced. It stops at kEvicted, so an eviction is never
// undone.
void SlotTable::Slot::Waiting() {
  uint64_t state = state_.load(std::memory_order_acquire);
  while (state != kEvicted &&
         !state_.compare_exchange_weak(state, Now(), std::memory_order_acq_rel)) {
  }
}

void SlotTable::Slot::ReadingBody(bool credentialed) {
  body_bytes_.store(0, std::memory_order_relaxed);
  uint64_t busy = kBusy;
  // One try, and only from kBusy: a slot evicted meanwhile stays evicted. Without `credentialed`
  // there is no kPaced, so MayGiveWay lets it give way at once.
  state_.compare_exchange_strong(busy, Now() | (credentialed ? kPaced : 0),
                                 std::memory_order_acq_rel);
}

void SlotTable::Slot::Writing() {
  // With its bytes zeroed and kPaced set, a rate above 0 makes the slot give way once the grace
  // ends with nothing counted. A rate of 0 never makes it give way.
  body_bytes_.store(0, std::memory_order_relaxed);
  uint64_t state = state_.load(std::memory_order_acquire);
  while (state != kEvicted &&
         !state_.compare_exchange_weak(state, Now() | kPaced, std::memory_order_acq_rel)) {
  }
}

// An `account_share` of 0 becomes half the capacity: 100 gives 50, and 1 gives 1.
SlotTable::SlotTable(size_t capacity, size_t per_address, Pace pace, size_t account_share)
    : capacity_(std::max<size_t>(1, capacity)),
      per_address_(std::max<size_t>(1, per_address)),
      pace_(pace),
      account_share_(account_share > 0 ? account_share : std::max<size_t>(1, capacity_ / 2)) {}

std::string SlotTable::PairKey(const std::string& account, const std::string& address) {
  // The NUL between the two parts keeps account "a" at "bc" apart from account "ab" at "c".
  std::string key = account;
  key += '\0';
  key += address;
  return key;
}

std::shared_ptr<SlotTable::Slot> SlotTable::Take(const std::string& address,
                                                 std::weak_ptr<Holder> holder) {
  std::shared_ptr<Holder> evicted;
  std::shared_ptr<Slot> slot;
  {
    MutexLock lock(&mu_);
    auto entry = addresses_.try_emplace(address).first;
    if (entry->second.network == nullptr)
      entry->second.network = &*networks_.try_emplace(limits::NetworkPrefix(address)).first;
    // An address at its share gets no slot. Its entry already holds slots, so the cleanup below
    // leaves it alone.
    if (entry->second.slots.size() < per_address_) {
      if (slots_.size() >= capacity_) {
        // Forget erases any address or network entry left empty, which can leave `entry` or its
        // network pointer dangling.
        evicted = EvictFor(*entry);
        // The slot let go may have been the last of the newcomer's address or network, whose
        // entries went with it: look them up again.
        auto found = addresses_.find(address);
        if (found == addresses_.end() || found->second.slots.empty()) {
          if (found != addresses_.end()) addresses_.erase(found);
          entry = addresses_.try_emplace(address).first;
          entry->second.network = &*networks_.try_emplace(limits::NetworkPrefix(address)).first;
        } else {
          entry = found;
        }
      }
      // Still full when nothing could be evicted: `slot` stays null, and the entry made for this
      // address is removed below.
      if (slots_.size() < capacity_) {
        slot = std::make_shared<Slot>();
        slot->holder_ = std::move(holder);
        slot->address_ = &*entry;
        slot->index_ = entry->second.slots.size();
        slot->counted_ = true;
        slot->state_.store(Now());
        entry->second.slots.push_back(slot.get());
        ++entry->second.unknown;
        ++entry->second.network->second.all;
        ++entry->second.network->second.unknown;
        slots_.emplace(slot.get(), slot);
      }
    }
    if (entry->second.slots.empty()) {
      auto* network = entry->second.network;
      if (network->second.all == 0) networks_.erase(networks_.find(network->first));
      addresses_.erase(entry);
    }
  }
  if (evicted) evicted->Evict();
  return slot;
}

// Example: grace 10 s at 1000 B/s, 20 s into a body with 15000 bytes counted. 15000 < 20000, so
// the slot may give way.
bool SlotTable::MayGiveWay(const Slot& slot, uint64_t state, uint64_t now) const {
  if (state == Slot::kBusy || state == Slot::kEvicted) return false;
  if ((state & Slot::kPaced) == 0) return true;
  const uint64_t since = state & ~Slot::kPaced;
  // A stamp taken after `now` counts as no time elapsed, instead of wrapping around.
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
  using Holds = std::pair<size_t, size_t>;
  // What a slot's holders hold, compared with what the newcomer's do: unknown ones by their
  // network's strangers, then by address; known ones by the client (the account's connections
  // from the slot's address), then by the account.
  auto holds_of = [](const Slot& slot) {
    if (slot.class_ == kUnknown)
      return Holds{Strangers(slot.address_->second.network->second), slot.address_->second.unknown};
    // Compared as pairs, first member first.
    return Holds{slot.pair_->second, slot.account_->second};
  };
  // A newcomer is unknown. A known client gives way only to an address holding fewer in all,
  // whatever its account holds.
  const Holds newcomer_holds[2] = {
      {Strangers(newcomer.second.network->second), newcomer.second.unknown},
      {newcomer.second.slots.size(), SIZE_MAX}};
  // Each failed exchange below means the chosen slot changed state after it was read. The scan
  // repeats up to three times, then refuses.
  for (int look = 0; look < 3; ++look) {
    const uint64_t now = Now();
    Slot* victim = nullptr;
    uint64_t victim_state = 0, victim_since = 0;
    int victim_class = kAdministrator + 1;
    Holds victim_holds{};
    for (const auto& [address, entry] : addresses_) {
      for (Slot* slot : entry.slots) {
        if (slot->class_ > victim_class) continue;
        const Holds holds = holds_of(*slot);
        // For a known slot, {client, account} is at most {the newcomer address's slots, SIZE_MAX}
        // exactly when the client holds no more than that address. Example: an address holding 2
        // spares a client of 2 but not a client of 3.
        if (holds <= newcomer_holds[slot->class_ == kUnknown ? 0 : 1]) continue;
        const uint64_t state = slot->state_.load(std::memory_order_relaxed);
        if (!MayGiveWay(*slot, state, now)) continue;
        const uint64_t since = state & ~Slot::kPaced;
        // Within a class, more held wins. On a tie, the longer wait (the earlier stamp) wins.
        if (slot->class_ == victim_class &&
            (holds < victim_holds || (holds == victim_holds && since >= victim_since)))
          continue;
        victim = slot;
        victim_state = state;
        victim_since = since;
        victim_class = slot->class_;
        victim_holds = holds;
      }
    }
    if (victim == nullptr) return nullptr;
    // The exchange expects exactly the state scanned, so a connection that turned busy or
    // restamped since keeps its slot.
    if (victim->state_.compare_exchange_strong(victim_state, Slot::kEvicted,
                                               std::memory_order_acq_rel)) {
      // The holder is taken first, because Forget may destroy the slot.
      std::shared_ptr<Holder> holder = victim->holder_.lock();
      Forget(*victim);
      return holder;
    }
  }
  return nullptr;
}

bool SlotTable::Known(Slot& slot, const std::string& account, bool administrator) {
  MutexLock lock(&mu_);
  // A slot already evicted or released cannot become known.
  if (!slot.counted_) return false;
  if (slot.class_ != kUnknown) return true;
  auto held = accounts_.try_emplace(account, 0).first;
  Network& network = slot.address_->second.network->second;
  // At its share, the account's slot stays unknown and is flagged once in its network's
  // over_share, which keeps Strangers from discounting that network.
  if (held->second >= account_share_) {
    if (!slot.over_share_) ++network.over_share;
    slot.over_share_ = true;
    return false;
  }
  if (slot.over_share_) --network.over_share;
  slot.over_share_ = false;
  ++held->second;
  slot.account_ = &*held;
  auto pair = pairs_.try_emplace(PairKey(account, slot.address_->first), 0).first;
  ++pair->second;
  slot.pair_ = &*pair;
  slot.class_ = administrator ? kAdministrator : kAccount;
  // The slot leaves its address's and network's unknown counts. Its network's `all` is unchanged,
  // so Strangers sees one more known connection there.
  --slot.address_->second.unknown;
  --slot.address_->second.network->second.unknown;
  return true;
}

void SlotTable::Forget(Slot& slot) {
  if (!slot.counted_) return;
  slot.counted_ = false;
  auto* entry = slot.address_;
  auto* network = entry->second.network;
  std::vector<Slot*>& slots = entry->second.slots;
  // Swap-remove: the last slot takes this one's place and its index. When this slot is the last,
  // it only overwrites itself.
  slots[slot.index_] = slots.back();
  slots[slot.index_]->index_ = slot.index_;
  slots.pop_back();
  --network->second.all;
  if (slot.class_ == kUnknown) {
    --entry->second.unknown;
    --network->second.unknown;
    // Only unknown slots can carry the flag, because Known clears it when a slot becomes known.
    if (slot.over_share_) --network->second.over_share;
  } else {
    if (--slot.pair_->second == 0) pairs_.erase(pairs_.find(slot.pair_->first));
    if (--slot.account_->second == 0) accounts_.erase(accounts_.find(slot.account_->first));
  }
  if (slots.empty()) addresses_.erase(addresses_.find(entry->first));
  if (network->second.all == 0) networks_.erase(networks_.find(network->first));
  slots_.erase(&slot);  // may destroy `slot`
}

void SlotTable::Release(Slot& slot) {
  // After an eviction, Forget has already run, so this does nothing.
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
  return entry == addresses_.end() ? 0 : entry->second.slots.size();
}

// Counts known connections only. Slots refused as over the account's share are not included.
size_t SlotTable::HeldByAccount(const std::string& account) const {
  MutexLock lock(&mu_);
  auto entry = accounts_.find(account);
  return entry == accounts_.end() ? 0 : entry->second;
}

}  // namespace tolvane::http::internal
