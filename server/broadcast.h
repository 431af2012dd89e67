// Broadcast: the server's side of LAN discovery. Clients send "announce" (command 0) to the
// discovery group; every server answers the asking host directly with its group name (command
// 1). The server reports itself when it joins, announces itself again on request of the
// application, and says goodbye (command -1) when the application stops or the responder closes.
//
// The application object owns one responder: it makes it as the last step of opening (and on
// resuming when it has none), calls Announce on resuming, Leave on stopping and closing, and
// Close (or destroys it) at the end.
//
// Thread rules: construct on one thread; Announce, Leave and Close are then safe from any
// thread: own lock; they queue the datagram and return at once. Answers are made on the
// socket's I/O thread holding the baton.
#ifndef TOLVANE_SERVER_BROADCAST_H_
#define TOLVANE_SERVER_BROADCAST_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/auto_discovery.h"
#include "platform/threads/baton.h"

namespace tolvane {

struct BroadcastOptions {
  // The UDP port bound, and the port answers go to on the asking host. Default 9989, the port
  // every client uses; 0 binds any free port (tests).
  uint16_t port = 9989;
  // The group joined: a name hashed to a multicast address, or a multicast address itself.
  // Default "TolvaneServer" (235.93.145.236), the group every client asks.
  std::string group = "TolvaneServer";
  // The IPv4 address of the network interface to join and announce on; empty for the system's
  // default. Setting it to 127.0.0.1 keeps every datagram on this machine.
  std::string interface_address;
  // How many answers go out (answer_budget.h); one per datagram at most in any case.
  net::AnswerLimits answers;

  // The defaults, with TOLVANE_DISCOVERY_PORT and TOLVANE_DISCOVERY_INTERFACE from the
  // environment overriding the port and interface when set (a port that is not a number from 0
  // to 65535 is ignored).
  static BroadcastOptions FromEnvironment();
};

class Broadcast : public net::AutoDiscovery {
 public:
  // Commands of the discovery exchange. Sent to clients; never renumber.
  static constexpr int32_t kAskCommand = 0;       // data "announce": which servers are there?
  static constexpr int32_t kAnnounceCommand = 1;  // data kGroupName: here is a server
  static constexpr int32_t kLeaveCommand = -1;    // data kGroupName: this server leaves
  // The text clients ask with and the text servers answer with; matched by clients.
  static constexpr std::string_view kAskText = "announce";
  static constexpr std::string_view kGroupName = "TolvaneServer";

  // Binds the port, joins the group, reports itself to the group and starts answering. A port
  // that cannot be bound leaves a responder that is not connected: it answers and sends
  // nothing, and nothing is raised.
  explicit Broadcast(const BroadcastOptions& options = BroadcastOptions());
  // Close.
  ~Broadcast() override;

  // Announces the server to the group (kAnnounceCommand).
  void Announce();
  // Tells the group the server leaves (kLeaveCommand).
  void Leave();
  // Leaves, then closes the socket. Idempotent; after it nothing more is sent. May yield the
  // baton.
  void Close() override;

 protected:
  // REQUIRES: baton held. Unless the member is this server, announces the server to it and,
  // when that answer was sent, writes "Announce" to standard output (at most one line a second;
  // the next line that is written says how many were left out).
  void Event_MemberJoined(const std::string& address) override REQUIRES(baton);
  // REQUIRES: baton held. Answers a client's "announce" (any letter case) with kAnnounceCommand;
  // everything else, and anything from this server itself, gets no answer. Answers are within
  // the base's rules: one per datagram, within the budget.
  void Event_ReceivedMessage(const std::string& address, int32_t command,
                             const std::string& data) override REQUIRES(baton);

 private:
  // Guarded by the baton
  bool printed_any_ GUARDED_BY(baton) = false;
  std::chrono::steady_clock::time_point last_line_ GUARDED_BY(baton);
  int64_t left_out_ GUARDED_BY(baton) = 0;
};

}  // namespace tolvane

#endif  // TOLVANE_SERVER_BROADCAST_H_
