// Peer discovery over a UDP multicast group: a member binds a port, registers under a group
// name (joining the group's multicast address and reporting itself), exchanges framed messages
// (platform/net/discovery_message.h) with the group or with one host, and hears of other
// members through its events.
//
// A subclass overrides the Event_ methods and calls StartReceiving at the end of its own
// constructor, so no event reaches a half-built object; its destructor must call Close for the
// same reason.
//
// A member answers at most one query of each datagram, the first that asks for an answer (a
// datagram may hold thousands), and only within its answer budget (answer_budget.h), so a
// forged source address draws a bounded trickle of answers however many queries it sends. A
// datagram whose sender the budget would not answer now raises no event: it is dropped on the
// I/O thread without the baton, so that a flood from many sources is read as fast as it comes
// and the query of a new client is not lost behind it in the socket's buffer.
//
// Thread rules: construction, Bind, Register and StartReceiving on one thread, in that order.
// Then SendMessageToGroup, SendMessageToIndividual and Close are safe from any thread: own lock;
// they queue the datagram and never block on the network. Events run on the socket's I/O thread
// holding the baton, one message at a time.
#ifndef TOLVANE_PLATFORM_NET_AUTO_DISCOVERY_H_
#define TOLVANE_PLATFORM_NET_AUTO_DISCOVERY_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/answer_budget.h"
#include "platform/net/discovery_message.h"
#include "platform/net/udp_group_socket.h"
#include "platform/threads/baton.h"

namespace tolvane::net {

class AutoDiscovery {
 public:
  // `interface_address`: the IPv4 address of the interface to join and send the group's
  // messages on, and the address this member's own messages come from; empty for the system's
  // default interface. `limits`: the answer budget.
  explicit AutoDiscovery(std::string interface_address = std::string(),
                         AnswerLimits limits = AnswerLimits());
  // Closes the socket; sends nothing.
  virtual ~AutoDiscovery();
  AutoDiscovery(const AutoDiscovery&) = delete;
  AutoDiscovery& operator=(const AutoDiscovery&) = delete;

  // Binds the UDP port on every interface (0: any free port). A failure goes to Event_Error and
  // leaves the member unconnected, so that it neither registers nor sends. Either way turns
  // loop-back delivery on (a member hears its own group messages) and allows 255 router hops.
  void Bind(uint16_t port);

  // When connected: remembers `group_name`, joins the multicast group HashGroupNameToIP(name)
  // and reports itself to the group (kMemberReportCommand, no data). A failed join goes to
  // Event_Error and the report is sent all the same. When unconnected: nothing.
  void Register(std::string_view group_name);

  // Starts raising events for received messages. Call once, after Register.
  void StartReceiving();

  // Queue one message to the registered group at the bound port, or to `address` at the bound
  // port (whatever port the addressee sent from). Nothing happens when unconnected, unregistered
  // (group only) or closed; a send failure goes to Event_Error.
  void SendMessageToGroup(int32_t command, std::string_view data);
  void SendMessageToIndividual(std::string_view address, int32_t command, std::string_view data);

  // Sends what was queued and closes the socket. Idempotent; must not be called from an event.
  // May yield the baton.
  virtual void Close();

  bool IsConnected() const { return socket_.connected(); }
  // The bound port; 0 when unconnected.
  uint16_t port() const { return socket_.local_port(); }
  // The registered group name; empty until registered.
  const std::string& group_name() const { return group_name_; }
  // The address this member's own datagrams come from; messages from it are its own.
  const std::string& local_address() const { return local_address_; }

 protected:
  // REQUIRES: baton held (the caller, the receive path, holds it).
  // A member reported itself (kMemberReportCommand), on joining or when asked.
  virtual void Event_MemberJoined(const std::string& address) REQUIRES(baton);
  // A member left (kMemberLeaveCommand).
  virtual void Event_MemberLeft(const std::string& address) REQUIRES(baton);
  // Any command that the discovery layer does not handle itself.
  virtual void Event_ReceivedMessage(const std::string& address, int32_t command,
                                     const std::string& data) REQUIRES(baton);
  // Answers the sender of the datagram being dispatched: `address` is the one the event was
  // raised for. The first call for a datagram decides: it sends when the budget allows and
  // answers whether it did; every later call for the same datagram sends nothing and answers
  // false.
  bool Answer(const std::string& address, int32_t command, std::string_view data) REQUIRES(baton);
  // A socket failure (bind, join, send, receive). Not REQUIRES: may run without the baton, on
  // the set-up thread or the I/O thread; the default does nothing.
  virtual void Event_Error(const std::string& message);

 private:
  // On the I/O thread.
  void OnDatagram(const std::string& address, std::string_view payload);
  void Dispatch(const std::string& address, const DiscoveryMessage& message) REQUIRES(baton);

  // Constant after set-up.
  const std::string interface_address_;
  std::string group_name_;
  std::string group_address_;
  std::string local_address_;

  // Touched only by the I/O thread.
  DiscoveryAssembler assembler_;

  // Touched only by the I/O thread (before the baton, and by the events it raises).
  AnswerBudget budget_;
  bool new_sender_ = false;  // what the budget found of the datagram being dispatched
  // Whether a query of the datagram being dispatched has asked for an answer.
  bool asked_in_datagram_ GUARDED_BY(baton) = false;

  UdpGroupSocket socket_;
};

}  // namespace tolvane::net

#endif  // TOLVANE_PLATFORM_NET_AUTO_DISCOVERY_H_
