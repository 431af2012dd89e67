/*
 * Builds the server's discovery responder from environment-tuned options and answers clients on
 * the responder's receive thread. FromEnvironment fills the options, the constructor binds, joins
 * and starts receiving, and the two event handlers answer asks and new members. The members
 * joining share a last-line time and a left-out count, so the console gets at most one "Announce"
 * line a second.
 */
#include "server/broadcast.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/text/text.h"

namespace tolvane {

BroadcastOptions BroadcastOptions::FromEnvironment() {
  BroadcastOptions options;
  if (const char* port = std::getenv("TOLVANE_DISCOVERY_PORT"); port != nullptr) {
    const std::string_view text(port);
    uint16_t value = 0;
    // Parsing straight into uint16_t makes "65536" fail as out of range, so the default 9989
    // stays.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing text such as "12x", and an empty value is rejected outright.
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty())
      options.port = value;
  }
  if (const char* interface = std::getenv("TOLVANE_DISCOVERY_INTERFACE"); interface != nullptr) {
    options.interface_address = interface;
  }
  return options;
}

Broadcast::Broadcast(const BroadcastOptions& options)
    : net::AutoDiscovery(options.interface_address, options.answers) {
  Bind(options.port);
  Register(options.group);
  StartReceiving();
}

Broadcast::~Broadcast() { Broadcast::Close(); }

void Broadcast::Announce() { SendMessageToGroup(kAnnounceCommand, kGroupName); }

void Broadcast::Leave() { SendMessageToGroup(kLeaveCommand, kGroupName); }

void Broadcast::Close() {
  // Once the base is closed the goodbye is dropped, so a second Close sends nothing.
  Leave();
  net::AutoDiscovery::Close();
}

void Broadcast::Event_MemberJoined(const std::string& address) {
  AssertBatonHeld();
  if (address == local_address()) return;
  // A join the answer budget refuses is neither answered nor counted in the console lines.
  if (!Answer(address, kAnnounceCommand, kGroupName)) return;
  // At most one line a second, so a flood of datagrams cannot flood the console.
  auto now = std::chrono::steady_clock::now();
  // For example, joins at 0.0 s and 0.4 s print once and count one, so a join at 1.2 s prints
  // "Announce (1 more left out)".
  if (printed_any_ && now - last_line_ < std::chrono::seconds(1)) {
    ++left_out_;
  } else {
    std::string line = "Announce";
    if (left_out_ > 0) line += " (" + std::to_string(left_out_) + " more left out)";
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
    printed_any_ = true;
    last_line_ = now;
    left_out_ = 0;
  }
}

void Broadcast::Event_ReceivedMessage(const std::string& address, int32_t command,
                                      const std::string& data) {
  AssertBatonHeld();
  if (address == local_address() || command != kAskCommand ||
      !text::EqualsIgnoreCase(data, kAskText)) {
    return;
  }
  Answer(address, kAnnounceCommand, kGroupName);
}

}  // namespace tolvane
