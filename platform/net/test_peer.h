// TestPeer: a plain UDP endpoint for tests of discovery members on loopback. It binds an address
// and port (with address reuse, so it can share the port of the member under test), may join a
// group on the loopback interface, sends raw datagrams and waits for received ones.
//
// Header only and used only by tests. Safe from any thread: own lock.
#ifndef TOLVANE_PLATFORM_NET_TEST_PEER_H_
#define TOLVANE_PLATFORM_NET_TEST_PEER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/net/discovery_message.h"
#include "platform/net/udp_group_socket.h"

namespace tolvane::net {

class TestPeer {
 public:
  struct Datagram {
    std::string address;
    uint16_t port = 0;
    std::string payload;
  };
  struct Message {
    std::string address;
    int32_t command = 0;
    std::string data;
  };

  // Binds `address`:`port`; joins `group` (a multicast address) on 127.0.0.1 when not empty.
  // Throws std::runtime_error when either fails.
  TestPeer(std::string_view address, uint16_t port, std::string_view group = {}) {
    std::string error;
    if (!socket_.Bind(address, port, &error)) throw std::runtime_error(error);
    if (!group.empty() && !socket_.JoinGroup(group, "127.0.0.1", &error))
      throw std::runtime_error(error);
    socket_.SetOutboundInterface("127.0.0.1");
    socket_.StartReceiving(
        [this](const std::string& from, uint16_t from_port, std::string_view payload) {
          std::lock_guard lock(mu_);
          received_.push_back({from, from_port, std::string(payload)});
          cv_.notify_all();
        },
        nullptr);
  }

  uint16_t port() const { return socket_.local_port(); }

  void Send(std::string_view address, uint16_t port, std::string payload) {
    socket_.SendTo(address, port, std::move(payload));
  }

  // The next datagram received, or nullopt when none comes within `timeout`.
  std::optional<Datagram> Next(std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !received_.empty(); })) return std::nullopt;
    Datagram d = std::move(received_.front());
    received_.pop_front();
    return d;
  }

  // The next datagram read as one whole message, skipping datagrams that are not exactly one
  // message; nullopt when none comes within `timeout`.
  std::optional<Message> NextMessage(std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      std::optional<Datagram> d = Next(left);
      if (!d) return std::nullopt;
      DiscoveryAssembler assembler;
      auto messages = assembler.Add(d->address, d->payload, DiscoveryAssembler::Clock::now());
      if (messages.size() == 1 && assembler.pending_senders() == 0)
        return Message{d->address, messages[0].command, messages[0].data};
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Datagram> received_;
  // Last, so its I/O thread stops before the queue goes.
  UdpGroupSocket socket_;
};

}  // namespace tolvane::net

#endif  // TOLVANE_PLATFORM_NET_TEST_PEER_H_
