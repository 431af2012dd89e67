/*
 * Runs one discovery member. Bind opens the socket and loads this machine's IPv4 networks into the
 * answer budget, and Register joins the group derived from the name and reports the member.
 * StartReceiving hands each datagram to OnDatagram on the I/O thread. OnDatagram checks the budget
 * before reassembling, then dispatches the completed messages under the baton. Answer sends at
 * most one budgeted reply per datagram, tracked by asked_in_datagram_.
 */
#include "platform/net/auto_discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/limits/network_prefix.h"
#include "platform/threads/baton.h"

namespace tolvane::net {

// local_address_ can be initialised from interface_address_ because interface_address_ is declared
// first; an empty interface leaves it empty until Register derives it.
AutoDiscovery::AutoDiscovery(std::string interface_address, AnswerLimits limits)
    : interface_address_(std::move(interface_address)),
      local_address_(interface_address_),
      budget_(limits) {}

// The qualified call names this class's Close; by the time this destructor runs, a subclass's part
// is already gone.
AutoDiscovery::~AutoDiscovery() { AutoDiscovery::Close(); }

namespace {

// The networks of this machine's IPv4 addresses.
std::vector<std::string> OwnNetworks() {
  std::vector<std::string> networks;
  ifaddrs* all = nullptr;
  // If the interfaces cannot be listed, the budget gets no own networks and no error is raised.
  if (getifaddrs(&all) != 0) return networks;
  for (const ifaddrs* one = all; one != nullptr; one = one->ifa_next) {
    if (one->ifa_addr == nullptr || one->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(one->ifa_addr);
    if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr)
      networks.push_back(limits::NetworkPrefix(text));
  }
  freeifaddrs(all);
  return networks;
}

}  // namespace

void AutoDiscovery::Bind(uint16_t port) {
  // The own networks are read once, here, so interface changes after Bind are not seen by the
  // budget.
  budget_.SetOwnNetworks(OwnNetworks());
  std::string error;
  if (!socket_.Bind("", port, &error)) Event_Error(error);
  socket_.SetLoopback(true);
  socket_.SetHops(255);
  if (!interface_address_.empty()) socket_.SetOutboundInterface(interface_address_);
}

void AutoDiscovery::Register(std::string_view group_name) {
  if (!socket_.connected()) return;
  group_name_ = std::string(group_name);
  group_address_ = HashGroupNameToIP(group_name_);
  if (local_address_.empty()) {
    // Our own group messages come back (loop-back) from the address the route to the group
    // picks; that is how they are told from other members'.
    local_address_ = UdpGroupSocket::SourceAddressFor(group_address_, socket_.local_port());
  }
  std::string error;
  if (!socket_.JoinGroup(group_address_, interface_address_, &error)) Event_Error(error);
  SendMessageToGroup(kMemberReportCommand, "");
}

void AutoDiscovery::StartReceiving() {
  socket_.StartReceiving([this](const std::string& address, uint16_t,
                                std::string_view payload) { OnDatagram(address, payload); },
                         [this](const std::string& message) { Event_Error(message); });
}

void AutoDiscovery::SendMessageToGroup(int32_t command, std::string_view data) {
  // Before Register, or when Register found the socket unconnected, there is no group address and
  // nothing is sent.
  if (group_address_.empty()) return;
  socket_.SendTo(group_address_, socket_.local_port(), EncodeDiscoveryMessage(command, data));
}

void AutoDiscovery::SendMessageToIndividual(std::string_view address, int32_t command,
                                            std::string_view data) {
  socket_.SendTo(address, socket_.local_port(), EncodeDiscoveryMessage(command, data));
}

bool AutoDiscovery::Answer(const std::string& address, int32_t command, std::string_view data) {
  AssertBatonHeld();
  if (asked_in_datagram_) return false;
  // Set before the budget is asked, so a first query that the budget refuses still uses up the
  // datagram's one answer, and later queries in it stay silent.
  asked_in_datagram_ = true;
  // new_sender_ is the same field that OnDatagram passed to Fits for this datagram.
  if (!budget_.TakeFitted(address, limits::AddressWindow::SteadyNow(), new_sender_)) return false;
  SendMessageToIndividual(address, command, data);
  return true;
}

void AutoDiscovery::Close() { socket_.Close(); }

void AutoDiscovery::Event_MemberJoined(const std::string&) {}
void AutoDiscovery::Event_MemberLeft(const std::string&) {}
void AutoDiscovery::Event_ReceivedMessage(const std::string&, int32_t, const std::string&) {}
void AutoDiscovery::Event_Error(const std::string&) {}

void AutoDiscovery::OnDatagram(const std::string& address, std::string_view payload) {
  // A sender that could not be answered now raises no event: a flood is dropped here, before
  // any reassembly and without waiting for the baton once a datagram.
  if (!budget_.Fits(address, limits::AddressWindow::SteadyNow(), new_sender_)) return;
  // Reassembly touches only this member's own buffers, so it runs without the baton.
  const std::vector<DiscoveryMessage> messages =
      assembler_.Add(address, payload, DiscoveryAssembler::Clock::now());
  if (messages.empty()) return;
  // The baton is taken only once a datagram has completed at least one message, so partial
  // datagrams never wait for it.
  BatonHolder hold;
  // Reset for each datagram, so Answer replies at most once per datagram however many messages it
  // dispatches.
  asked_in_datagram_ = false;
  for (const DiscoveryMessage& message : messages) Dispatch(address, message);
}

void AutoDiscovery::Dispatch(const std::string& address, const DiscoveryMessage& message) {
  switch (message.command) {
    // Report requests go through Answer, so the budget and the one-per-datagram rule apply to
    // them; every other command only raises an event.
    case kReportRequestCommand:
      Answer(address, kMemberReportCommand, "");
      break;
    case kMemberReportCommand:
      Event_MemberJoined(address);
      break;
    case kMemberLeaveCommand:
      Event_MemberLeft(address);
      break;
    default:
      Event_ReceivedMessage(address, message.command, message.data);
      break;
  }
}

}  // namespace tolvane::net
