// An IPv4 UDP socket that can join multicast groups, with its own I/O thread.
//
// Set-up (Bind, JoinGroup, the multicast options) runs on the caller's thread before
// StartReceiving. After that the socket itself is touched only by its I/O thread: SendTo queues
// the datagram there and returns at once, and received datagrams are handed to the receive
// handler on that thread, one at a time.
//
// Thread rules: set-up calls from one thread, before the first SendTo or StartReceiving; SendTo,
// Close and the accessors are then safe from any thread: own lock.
#ifndef TOLVANE_PLATFORM_NET_UDP_GROUP_SOCKET_H_
#define TOLVANE_PLATFORM_NET_UDP_GROUP_SOCKET_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tolvane::net {

class UdpGroupSocket {
 public:
  // Source address (dotted decimal), source port and payload of one datagram.
  using ReceiveHandler =
      std::function<void(const std::string& address, uint16_t port, std::string_view payload)>;
  // Text of a failed send or receive; set-up failures are returned instead.
  using ErrorHandler = std::function<void(const std::string& message)>;

  UdpGroupSocket();
  // Closes the socket (see Close).
  ~UdpGroupSocket();
  UdpGroupSocket(const UdpGroupSocket&) = delete;
  UdpGroupSocket& operator=(const UdpGroupSocket&) = delete;

  // Opens the socket with address reuse (so several programs on one host can share a group's
  // port) and binds it to `address` (empty for every interface) and `port` (0 for any free port).
  // On failure returns false, sets `error` and leaves the socket unconnected.
  [[nodiscard]] bool Bind(std::string_view address, uint16_t port, std::string* error);

  // Joins the multicast group `group` (dotted decimal) on the interface with the IPv4 address
  // `interface_address` (empty: the system's choice). False with `error` set on failure.
  [[nodiscard]] bool JoinGroup(std::string_view group, std::string_view interface_address,
                               std::string* error);
  // Multicast options; each does nothing on an unconnected socket and returns false then or
  // when the system refuses.
  bool SetLoopback(bool on);
  bool SetHops(int hops);
  bool SetOutboundInterface(std::string_view interface_address);

  bool connected() const;
  // The bound port; 0 when unconnected.
  uint16_t local_port() const;

  // The IPv4 address the host would send from to reach `address`, or "" when it has no route.
  // Sends nothing.
  static std::string SourceAddressFor(std::string_view address, uint16_t port);

  // Queues one datagram to `address`:`port` on the I/O thread. Does nothing when unconnected or
  // closed; a failed send goes to the error handler.
  void SendTo(std::string_view address, uint16_t port, std::string payload);

  // Starts handing received datagrams to `on_datagram` on the I/O thread. Call once, after
  // set-up. The handlers must not call Close.
  void StartReceiving(ReceiveHandler on_datagram, ErrorHandler on_error);

  // Sends what was queued, closes the socket and waits for the I/O thread to finish, releasing
  // the baton meanwhile when the caller holds it (a receive handler may be waiting for it).
  // Idempotent. Must not be called from a handler. May yield the baton.
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::net

#endif  // TOLVANE_PLATFORM_NET_UDP_GROUP_SOCKET_H_
