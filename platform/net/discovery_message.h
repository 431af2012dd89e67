// The LAN discovery wire format: the message frame, the reassembly of each sender's datagrams
// into messages, and the derivation of a group's multicast address from its name.
//
// Frame: a 32-bit big-endian length (head included), command and the data (grammar in
// doc/discovery_frame.md). A datagram may hold several messages or part of one: a receiver reads
// each sender's datagrams as one byte stream.
//
// Free functions: safe from any thread. DiscoveryAssembler: distinct objects: safe. Shared
// objects: unsafe.
#ifndef TOLVANE_PLATFORM_NET_DISCOVERY_MESSAGE_H_
#define TOLVANE_PLATFORM_NET_DISCOVERY_MESSAGE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::net {

// Commands the discovery layer handles itself. Sent to peers; never renumber.
inline constexpr int32_t kReportRequestCommand = -100;  // asks every member to report
inline constexpr int32_t kMemberReportCommand = -101;   // a member reports that it belongs
inline constexpr int32_t kMemberLeaveCommand = -102;    // a member leaves

inline constexpr size_t kMessageHeadSize = 8;
// The largest message a receiver accepts, head included. A UDP datagram holds at most 65507
// bytes, so no sender that keeps to one message per datagram comes near it; a larger announced
// length is taken as garbage rather than buffered.
inline constexpr size_t kMaxMessageSize = 64 * 1024;

struct DiscoveryMessage {
  int32_t command = 0;
  std::string data;

  friend bool operator==(const DiscoveryMessage&, const DiscoveryMessage&) = default;
};

// The bytes of one message. Throws InvalidArgumentError when the message would exceed
// kMaxMessageSize.
std::string EncodeDiscoveryMessage(int32_t command, std::string_view data);

// The multicast address (dotted decimal) of the group `name`. A name that already reads as an
// IPv4 multicast address (digits and exactly three dots, the first number 224 to 239, the others
// 0 to 255, an empty number counting as 0) is returned unchanged; any other name is lower-cased
// and hashed into 224.0.0.0-239.255.255.255. Every peer derives the address this way, so the
// arithmetic (wrapping 64-bit, modulus 2^24) must never change.
std::string HashGroupNameToIP(std::string_view name);

// Cuts each sender's datagrams into messages. Input that no well-formed sender produces is
// dropped instead of stalling the stream:
// - an announced length below the head size or above kMaxMessageSize drops everything held for
//   that sender (there is no way to find the next message boundary);
// - a partial message waits at most `max_idle` for the rest;
// - a datagram that is by itself a whole run of messages starts afresh, dropping a partial
//   message still held for that sender, so one truncated datagram costs only itself;
// - at most `max_senders` partial messages are held; past that the stalest is dropped.
class DiscoveryAssembler {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    // Waiting longer than this for the rest of a message means the rest was lost.
    std::chrono::milliseconds max_idle{5000};
    // Bounds the memory outside peers can pin to max_senders * kMaxMessageSize.
    size_t max_senders = 64;
  };

  DiscoveryAssembler() : DiscoveryAssembler(Limits()) {}
  explicit DiscoveryAssembler(Limits limits) : limits_(limits) {}

  // Appends the datagram `bytes` received from `sender` at `now` and returns the messages it
  // completed, in order.
  std::vector<DiscoveryMessage> Add(const std::string& sender, std::string_view bytes,
                                    Clock::time_point now);

  // Senders with a partial message held.
  size_t pending_senders() const { return pending_.size(); }
  // Bytes held for `sender` (0 when none).
  size_t pending_bytes(const std::string& sender) const;

 private:
  struct Pending {
    std::string bytes;
    Clock::time_point last_seen;
  };

  void DropIdle(Clock::time_point now);
  void DropStalestBeyondLimit();

  Limits limits_;
  std::map<std::string, Pending> pending_;
};

}  // namespace tolvane::net

#endif  // TOLVANE_PLATFORM_NET_DISCOVERY_MESSAGE_H_
