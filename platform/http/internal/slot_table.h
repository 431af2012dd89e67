// The connection slots of one listener: at most `capacity` open connections in all, and at most
// `per_address` of one remote address.
//
// When every slot is taken, a newcomer gets in by closing a connection that may give way:
// - one that only waits (idle between requests, or still in its TLS handshake or request head);
// - one that waits for the body of a request whose sender has shown no valid credentials;
// - one whose request body, sent with credentials, arrives below the minimum rate once its
//   grace is over (Pace).
// Connections go in three classes, the first first: those that have not shown valid
// credentials (unknown), those of an ordinary account, those of an administrator. Unknown ones
// are counted by their address's network (network_prefix.h), net of the network's known ones
// (Strangers), and by address: of them, the one waiting longest of the address holding the
// most in the network holding the most, provided that network and address hold more unknown
// ones than the newcomer's do (a newcomer is unknown). Only when no such connection is left, a
// known one: of the client (an account's connections from one address: a shared account is
// many clients) holding the most, then of the account holding the most, the one waiting
// longest, provided that client holds more than the newcomer's address holds in all. One
// account's connections are known up to half the slots (`account_share`); beyond it they count
// as unknown. So however many addresses a machine uses, a client from a network holding few is
// let in at once, evictions only ever even out the shares, a client that logged in keeps its
// connection while strangers hold others, however many clients share its account, and one
// account's holders cannot keep every slot. Connections busy with a request (its head read,
// its body arriving on time with credentials, or its answer being made) are never closed to
// make room.
//
// Safe from any thread: own lock. A slot's state changes run on its connection's own thread
// without the lock, so that a request costs no lock shared with other connections; only a
// connection's first credentials (Known) take it.
#ifndef TOLVANE_PLATFORM_HTTP_INTERNAL_SLOT_TABLE_H_
#define TOLVANE_PLATFORM_HTTP_INTERNAL_SLOT_TABLE_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/threads/mutex.h"

namespace tolvane::http::internal {

// The least a credentialed body must keep up, averaged from its start, once `grace` has passed,
// for its connection to be kept when room is needed.
struct SlotPace {
  uint64_t bytes_per_second = 0;
  std::chrono::steady_clock::duration grace{};
};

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

  using Pace = SlotPace;

  // A connection's class, the first to give way first.
  enum Class { kUnknown = 0, kAccount = 1, kAdministrator = 2 };
  class Slot;

 private:
  // Connections of one network prefix, in all and of unknown clients.
  struct Network {
    size_t all = 0, unknown = 0;
    // Unknown connections that showed credentials of an account already at its share.
    size_t over_share = 0;
  };
  // A network's strangers as they weigh against other networks': its unknown connections
  // beyond its known ones. A studio's network, whose clients log in, is then not the first to
  // give way for its few connections still on their first request while others hold slots. A
  // network holding an account's connections beyond its share earns no such discount, or the
  // account's known connections would shelter its own overflow.
  static size_t Strangers(const Network& network) {
    if (network.over_share > 0) return network.unknown;
    const size_t known = network.all - network.unknown;
    return network.unknown > known ? network.unknown - known : 0;
  }
  // An address's open connections, and how many of them are unknown.
  struct Address {
    std::vector<Slot*> slots;
    size_t unknown = 0;
    std::pair<const std::string, Network>* network = nullptr;
  };

 public:
  // One connection's slot, which the connection keeps until it ends.
  class Slot {
   public:
    // The connection has a request in hand and is not evicted until it waits again. False when
    // it was evicted already: it must end without serving the request.
    bool Busy();
    // The connection waits again (for its next request, or to finish closing), whatever it
    // did before.
    void Waiting();
    // The connection waits for its request's body, and counts its bytes with BodyRead as they
    // arrive. With `credentialed` (the head's credentials were valid, or the connection is
    // Known), it gives way only while the body arrives below the table's pace; otherwise at any
    // time. Busy again once the body is whole.
    void ReadingBody(bool credentialed);
    void BodyRead(uint64_t bytes) { body_bytes_.fetch_add(bytes, std::memory_order_relaxed); }
    // The connection writes an answer, and again each time the client has taken a piece of it:
    // it gives way once the client has taken nothing for the pace's grace (a client that stopped
    // reading). Busy again when the answer is written.
    void Writing();

   private:
    friend class SlotTable;
    static constexpr uint64_t kBusy = 0;
    static constexpr uint64_t kEvicted = UINT64_MAX;
    // Set beside the time in `state_` while a credentialed body arrives.
    static constexpr uint64_t kPaced = uint64_t{1} << 62;

    // kBusy, kEvicted, or when the connection began to wait (steady clock ticks, above 0, with
    // kPaced while a credentialed body arrives).
    std::atomic<uint64_t> state_{kBusy};
    std::atomic<uint64_t> body_bytes_{0};
    std::weak_ptr<Holder> holder_;
    // Guarded by the table's lock: the address's entry and the account's (entries of an
    // unordered_map stay where they are while it grows), the slot's place in its address's
    // list, whether it is counted, its class.
    std::pair<const std::string, Address>* address_ = nullptr;
    std::pair<const std::string, size_t>* account_ = nullptr;
    std::pair<const std::string, size_t>* pair_ = nullptr;  // the account's at the address
    size_t index_ = 0;
    bool counted_ = false;
    bool over_share_ = false;  // counted in its network's over_share
    int class_ = kUnknown;
  };

  // `capacity` and `per_address` of at least 1; `account_share` 0 takes half the capacity (at
  // least 1).
  SlotTable(size_t capacity, size_t per_address, Pace pace = Pace(), size_t account_share = 0);
  SlotTable(const SlotTable&) = delete;
  SlotTable& operator=(const SlotTable&) = delete;

  // Takes a slot for a new connection of `address`, which starts out waiting; when the table is
  // full, evicts another connection to make room (see above). Null when refused: the address
  // holds its share, or no connection may be evicted for it.
  std::shared_ptr<Slot> Take(const std::string& address, std::weak_ptr<Holder> holder);
  // The connection has ended. A slot evicted already is not counted twice.
  void Release(Slot& slot);
  // The slot's client has shown valid credentials of `account`, an administrator's with
  // `administrator`: it is known until it ends, unless the account holds its share of the
  // slots already (false: it stays unknown; it may ask again). Credentials that name no
  // account ("") share one account's share.
  bool Known(Slot& slot, const std::string& account, bool administrator);

  // Open connections in all, of `address`, and known ones of `account`.
  size_t size() const;
  size_t HeldBy(const std::string& address) const;
  size_t HeldByAccount(const std::string& account) const;

 private:
  using Entry = std::pair<const std::string, Address>;
  // Evicts a slot that may give way for a newcomer of `newcomer`'s address; its holder, or
  // null when none may be evicted.
  std::shared_ptr<Holder> EvictFor(const Entry& newcomer) REQUIRES(mu_);
  // Whether a slot in `state` may give way now, at `now`.
  bool MayGiveWay(const Slot& slot, uint64_t state, uint64_t now) const;
  void Forget(Slot& slot) REQUIRES(mu_);
  static std::string PairKey(const std::string& account, const std::string& address);

  const size_t capacity_;
  const size_t per_address_;
  const Pace pace_;
  const size_t account_share_;

  mutable Mutex mu_;
  // Each address's open connections, each network's, each account's known ones.
  std::unordered_map<std::string, Address> addresses_ GUARDED_BY(mu_);
  std::unordered_map<std::string, Network> networks_ GUARDED_BY(mu_);
  std::unordered_map<std::string, size_t> accounts_ GUARDED_BY(mu_);
  // Known connections of each account at each address (PairKey): one client of a shared
  // account.
  std::unordered_map<std::string, size_t> pairs_ GUARDED_BY(mu_);
  // Keeps the slots alive while counted.
  std::unordered_map<Slot*, std::shared_ptr<Slot>> slots_ GUARDED_BY(mu_);
};

}  // namespace tolvane::http::internal

#endif  // TOLVANE_PLATFORM_HTTP_INTERNAL_SLOT_TABLE_H_
