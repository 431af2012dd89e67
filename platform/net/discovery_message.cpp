/*
 * Implements the discovery frame: a big-endian 32-bit length that counts the 8-byte head, a
 * big-endian 32-bit command, then the data. ReadHead is the one length check, shared by
 * IsWholeMessages and the assembler loop, so both agree on what is complete, partial or invalid.
 * DiscoveryAssembler::Add keeps at most one partial tail per sender. HashGroupNameToIP returns a
 * multicast address unchanged and hashes any other name.
 */
#include "platform/net/discovery_message.h"

#include <algorithm>

#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace tolvane::net {
namespace {

constexpr int64_t kHashModulus = 16777216;  // 2^24

// Reads the first four bytes as a big-endian value; the caller must supply at least four. For
// example, bytes 0,0,0,0x10 give 16, and 0xFF,0xFF,0xFF,0xF0 give -16.
int32_t ReadInt32(std::string_view bytes) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return static_cast<int32_t>(v);
}

void AppendInt32(std::string& out, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

enum class Head { kComplete, kNeedMore, kInvalid };

// Classifies the start of `bytes`; on kComplete sets `length` to the first message's size.
Head ReadHead(std::string_view bytes, size_t& length) {
  if (bytes.size() < 4) return Head::kNeedMore;
  const int32_t announced = ReadInt32(bytes);
  // A negative length fails the first test, and any complete message is at least 8 bytes, so each
  // pass of the reading loops removes something.
  if (announced < static_cast<int32_t>(kMessageHeadSize) ||
      static_cast<size_t>(announced) > kMaxMessageSize) {
    return Head::kInvalid;
  }
  length = static_cast<size_t>(announced);
  return length <= bytes.size() ? Head::kComplete : Head::kNeedMore;
}

// True when `bytes` is one or more whole, well-formed messages and nothing else.
bool IsWholeMessages(std::string_view bytes) {
  // An empty datagram does not count as a fresh start, so it keeps any partial message held for
  // its sender.
  if (bytes.empty()) return false;
  while (!bytes.empty()) {
    size_t length = 0;
    if (ReadHead(bytes, length) != Head::kComplete) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

// Reads one decimal number of a dotted address; an empty number counts as 0.
bool ReadOctet(std::string_view digits, int min, int max) {
  int value = 0;
  for (char c : digits) {
    // Leading zeros keep value at 0, and the early return caps it at max * 10 + 9, so long digit
    // runs cannot overflow.
    value = value * 10 + (c - '0');
    if (value > max) return false;
  }
  return value >= min;
}

bool IsMulticastAddressText(std::string_view name) {
  if (std::count(name.begin(), name.end(), '.') != 3) return false;
  if (!std::all_of(name.begin(), name.end(),
                   [](char c) { return c == '.' || (c >= '0' && c <= '9'); }))
    return false;
  int index = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = name.find('.', start);
    const std::string_view part =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The first number must lie between 224 and 239; the other three between 0 and 255.
    if (!(index == 0 ? ReadOctet(part, 224, 239) : ReadOctet(part, 0, 255))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
    ++index;
  }
}

}  // namespace

std::string EncodeDiscoveryMessage(int32_t command, std::string_view data) {
  // Data may be at most 65528 bytes, so head plus data never exceeds kMaxMessageSize and the
  // length cast below fits.
  if (data.size() > kMaxMessageSize - kMessageHeadSize) {
    throw InvalidArgumentError("discovery message data too long: " + std::to_string(data.size()));
  }
  std::string out;
  out.reserve(kMessageHeadSize + data.size());
  AppendInt32(out, static_cast<int32_t>(kMessageHeadSize + data.size()));
  AppendInt32(out, command);
  out.append(data);
  return out;
}

std::string HashGroupNameToIP(std::string_view name) {
  if (IsMulticastAddressText(name)) return std::string(name);
  // h = code + 31 * h over the code points, wrapping: unsigned arithmetic gives the two's
  // complement result without undefined overflow.
  uint64_t h = 0;
  for (char32_t code : text::DecodeUtf8(text::ToLower(name))) h = code + 32 * h - h;
  const int64_t r = static_cast<int64_t>(h) % kHashModulus;  // truncates toward zero
  const auto bits = static_cast<uint64_t>(r);
  const unsigned b = (bits >> 8) & 0xFF;
  const unsigned c = (bits >> 16) & 0xFF;
  const unsigned d = bits & 0xFF;
  // A negative remainder adds 255 to the first octet's sum. For the empty name, h and r are 0, so
  // b, c, d and s are 0 and the result is 224.0.0.0.
  const unsigned s = r < 0 ? 255 : 0;
  return std::to_string(224 + (s + b) % 16) + "." + std::to_string((b + c) % 256) + "." +
         std::to_string((b + d) % 256) + "." + std::to_string((2 * d) % 256);
}

std::vector<DiscoveryMessage> DiscoveryAssembler::Add(const std::string& sender,
                                                      std::string_view bytes,
                                                      Clock::time_point now) {
  // Idle tails are dropped first, so a late remainder is never joined to a tail older than
  // max_idle.
  DropIdle(now);
  std::vector<DiscoveryMessage> messages;
  auto it = pending_.find(sender);
  std::string held;
  if (it != pending_.end()) {
    // A datagram that stands on its own is a fresh start, not the rest of a lost one.
    if (!IsWholeMessages(bytes)) held = std::move(it->second.bytes);
    pending_.erase(it);
  }
  held.append(bytes);

  std::string_view rest = held;
  while (true) {
    size_t length = 0;
    const Head head = ReadHead(rest, length);
    if (head == Head::kInvalid) {
      // An impossible length leaves no message boundary to resume from, so everything still held
      // for the sender is dropped.
      rest = {};
      break;
    }
    if (head == Head::kNeedMore) break;
    messages.push_back({ReadInt32(rest.substr(4)),
                        std::string(rest.substr(kMessageHeadSize, length - kMessageHeadSize))});
    rest.remove_prefix(length);
  }
  if (!rest.empty()) {
    // The sender's single tail is stored again with the time now, which the idle and stalest
    // checks read.
    pending_[sender] = Pending{std::string(rest), now};
    DropStalestBeyondLimit();
  }
  return messages;
}

size_t DiscoveryAssembler::pending_bytes(const std::string& sender) const {
  auto it = pending_.find(sender);
  return it == pending_.end() ? 0 : it->second.bytes.size();
}

void DiscoveryAssembler::DropIdle(Clock::time_point now) {
  std::erase_if(pending_,
                [&](const auto& entry) { return now - entry.second.last_seen > limits_.max_idle; });
}

void DiscoveryAssembler::DropStalestBeyondLimit() {
  // Each pass scans every sender and removes the one with the oldest last_seen.
  while (pending_.size() > limits_.max_senders) {
    auto stalest = std::min_element(
        pending_.begin(), pending_.end(),
        [](const auto& a, const auto& b) { return a.second.last_seen < b.second.last_seen; });
    pending_.erase(stalest);
  }
}

}  // namespace tolvane::net
