// The connection slots of one listener: at most `capacity` open connections in all, and at most
// `per_address` of one remote address.
//
// When every slot is taken, a newcomer gets in by closing a connection that only waits (idle
// between requests, or still in its TLS handshake or request head) from the address holding the
// most, provided that address holds more than the newcomer's does; of that address's waiting
// connections, the one waiting longest goes. So however many addresses a machine uses, a client
// from an address holding few is let in at once, and evictions only ever even out the shares.
// Connections busy with a request are never closed to make room.
//
// Safe from any thread: own lock. A slot's Busy and Waiting run on its connection's own thread
// without the lock, so that a request costs no lock shared with other connections.
#ifndef TOLVANE_PLATFORM_HTTP_INTERNAL_SLOT_TABLE_H_
#define TOLVANE_PLATFORM_HTTP_INTERNAL_SLOT_TABLE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/threads/mutex.h"

namespace tolvane::http::internal {

class SlotTable {
 public:
  // A connection as the table sees it.
  class Holder {
   public:
    // Asks the connection to close; called without the table's lock, on the thread that takes
    // a slot, so it must only hand the close to the connection's own thread.
    virtual void Evict() = 0;

   protected:
    ~Holder() = default;
  };

  // One connection's slot, which the connection keeps until it ends.
  class Slot {
   public:
    // The connection has a request in hand and is not evicted until it waits again. False when
    // it was evicted already: it must end without serving the request.
    bool Busy();
    // The connection waits again (for its next request, or to finish closing).
    void Waiting();

   private:
    friend class SlotTable;
    static constexpr uint64_t kBusy = 0;
    static constexpr uint64_t kEvicted = UINT64_MAX;

    // kBusy, kEvicted, or when the connection began to wait (steady clock ticks, above 0).
    std::atomic<uint64_t> state_{kBusy};
    std::weak_ptr<Holder> holder_;
    // Guarded by the table's lock: the address's entry (entries of an unordered_map stay where
    // they are while it grows), the slot's place in its list, whether it is counted.
    std::pair<const std::string, std::vector<Slot*>>* address_ = nullptr;
    size_t index_ = 0;
    bool counted_ = false;
  };

  // `capacity` and `per_address` of at least 1.
  SlotTable(size_t capacity, size_t per_address);
  SlotTable(const SlotTable&) = delete;
  SlotTable& operator=(const SlotTable&) = delete;

  // Takes a slot for a new connection of `address`, which starts out waiting; when the table is
  // full, evicts another connection to make room (see above). Null when refused: the address
  // holds its share, or no connection may be evicted for it.
  std::shared_ptr<Slot> Take(const std::string& address, std::weak_ptr<Holder> holder);
  // The connection has ended. A slot evicted already is not counted twice.
  void Release(Slot& slot);

  // Open connections in all, and of `address`.
  size_t size() const;
  size_t HeldBy(const std::string& address) const;

 private:
  // Evicts a waiting slot for a newcomer from an address holding `newcomer_holds`; its holder,
  // or null when none may be evicted.
  std::shared_ptr<Holder> EvictFor(size_t newcomer_holds) REQUIRES(mu_);
  void Forget(Slot& slot) REQUIRES(mu_);

  const size_t capacity_;
  const size_t per_address_;

  mutable Mutex mu_;
  // Each address's open connections.
  std::unordered_map<std::string, std::vector<Slot*>> addresses_ GUARDED_BY(mu_);
  // Keeps the slots alive while counted.
  std::unordered_map<Slot*, std::shared_ptr<Slot>> slots_ GUARDED_BY(mu_);
};

}  // namespace tolvane::http::internal

#endif  // TOLVANE_PLATFORM_HTTP_INTERNAL_SLOT_TABLE_H_
