#include "platform/net/udp_group_socket.h"

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <thread>

#include "platform/threads/baton.h"
#include "platform/threads/mutex.h"

namespace tolvane::net {
namespace asio = boost::asio;
using asio::ip::udp;

namespace {

bool ParseAddress(std::string_view text, asio::ip::address_v4& address, std::string* error) {
  boost::system::error_code ec;
  address = asio::ip::make_address_v4(std::string(text), ec);
  if (ec && error != nullptr) *error = "not an IPv4 address: " + std::string(text);
  return !ec;
}

bool Fail(std::string* error, const std::string& what, const boost::system::error_code& ec) {
  if (error != nullptr) *error = what + ": " + ec.message();
  return false;
}

}  // namespace

struct UdpGroupSocket::Impl {
  asio::io_context io;
  // Keeps the I/O thread running until Close; reset there.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // Set up by the caller before anything is queued for it, then used only by the I/O thread.
  udp::socket socket{io};
  // Constant after construction.
  std::thread thread;

  // Touched only by the I/O thread.
  ReceiveHandler on_datagram;
  ErrorHandler on_error;
  std::array<char, 65536> buffer;  // holds any UDP payload (at most 65507 bytes)
  udp::endpoint sender;

  // Set during set-up; cleared by the I/O thread at close.
  std::atomic<bool> connected{false};
  std::atomic<uint16_t> port{0};

  Mutex mu;
  bool closed GUARDED_BY(mu) = false;

  void Report(const std::string& message) {
    if (!on_error) return;
    try {
      on_error(message);
    } catch (...) {
      // An error handler that fails has nowhere further to report to.
    }
  }

  void Receive() {
    socket.async_receive_from(asio::buffer(buffer), sender,
                              [this](const boost::system::error_code& ec, size_t n) {
                                if (ec == asio::error::operation_aborted || !socket.is_open())
                                  return;
                                if (ec) {
                                  Report("receive failed: " + ec.message());
                                } else {
                                  try {
                                    on_datagram(sender.address().to_string(), sender.port(),
                                                std::string_view(buffer.data(), n));
                                  } catch (const std::exception& e) {
                                    Report(std::string("receive handler failed: ") + e.what());
                                  } catch (...) {
                                    Report("receive handler failed");
                                  }
                                }
                                Receive();
                              });
  }
};

UdpGroupSocket::UdpGroupSocket() : impl_(std::make_unique<Impl>()) {
  impl_->thread = std::thread([io = &impl_->io] { io->run(); });
}

UdpGroupSocket::~UdpGroupSocket() { Close(); }

bool UdpGroupSocket::Bind(std::string_view address, uint16_t port, std::string* error) {
  if (impl_->connected) {
    if (error != nullptr) *error = "already bound";
    return false;
  }
  asio::ip::address_v4 local = asio::ip::address_v4::any();
  if (!address.empty() && !ParseAddress(address, local, error)) return false;
  boost::system::error_code ec;
  impl_->socket.open(udp::v4(), ec);
  if (ec) return Fail(error, "cannot open UDP socket", ec);
  impl_->socket.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl_->socket.bind(udp::endpoint(local, port), ec);
  if (ec) {
    boost::system::error_code ignored;
    impl_->socket.close(ignored);
    return Fail(error, "cannot bind UDP port " + std::to_string(port), ec);
  }
  // Room for a burst of small datagrams while the reader waits (the system may grant less; the
  // default holds a few hundred), so that a flood does not crowd out one real query.
  boost::system::error_code ignored;
  impl_->socket.set_option(asio::socket_base::receive_buffer_size(1 << 20), ignored);
  impl_->port = impl_->socket.local_endpoint(ec).port();
  impl_->connected = true;
  return true;
}

bool UdpGroupSocket::JoinGroup(std::string_view group, std::string_view interface_address,
                               std::string* error) {
  if (!impl_->connected) {
    if (error != nullptr) *error = "not bound";
    return false;
  }
  asio::ip::address_v4 group_address;
  if (!ParseAddress(group, group_address, error)) return false;
  asio::ip::address_v4 interface = asio::ip::address_v4::any();
  if (!interface_address.empty() && !ParseAddress(interface_address, interface, error))
    return false;
  boost::system::error_code ec;
  impl_->socket.set_option(asio::ip::multicast::join_group(group_address, interface), ec);
  if (ec) return Fail(error, "cannot join group " + std::string(group), ec);
  return true;
}

bool UdpGroupSocket::SetLoopback(bool on) {
  if (!impl_->connected) return false;
  boost::system::error_code ec;
  impl_->socket.set_option(asio::ip::multicast::enable_loopback(on), ec);
  return !ec;
}

bool UdpGroupSocket::SetHops(int hops) {
  if (!impl_->connected) return false;
  boost::system::error_code ec;
  impl_->socket.set_option(asio::ip::multicast::hops(hops), ec);
  return !ec;
}

bool UdpGroupSocket::SetOutboundInterface(std::string_view interface_address) {
  asio::ip::address_v4 interface;
  if (!impl_->connected || !ParseAddress(interface_address, interface, nullptr)) return false;
  boost::system::error_code ec;
  impl_->socket.set_option(asio::ip::multicast::outbound_interface(interface), ec);
  return !ec;
}

bool UdpGroupSocket::connected() const { return impl_->connected; }

uint16_t UdpGroupSocket::local_port() const { return impl_->port; }

std::string UdpGroupSocket::SourceAddressFor(std::string_view address, uint16_t port) {
  asio::ip::address_v4 target;
  if (!ParseAddress(address, target, nullptr)) return "";
  asio::io_context io;
  udp::socket probe(io);
  boost::system::error_code ec;
  probe.open(udp::v4(), ec);
  // Connecting a UDP socket only picks the route; nothing is sent.
  if (!ec) probe.connect(udp::endpoint(target, port), ec);
  if (ec) return "";
  const udp::endpoint local = probe.local_endpoint(ec);
  return ec ? "" : local.address().to_string();
}

void UdpGroupSocket::SendTo(std::string_view address, uint16_t port, std::string payload) {
  MutexLock lock(&impl_->mu);
  if (impl_->closed || !impl_->connected) return;
  asio::post(impl_->io, [impl = impl_.get(), address = std::string(address), port,
                         payload = std::move(payload)] {
    asio::ip::address_v4 target;
    std::string error;
    if (!ParseAddress(address, target, &error)) {
      impl->Report("send failed: " + error);
      return;
    }
    boost::system::error_code ec;
    impl->socket.send_to(asio::buffer(payload), udp::endpoint(target, port), 0, ec);
    if (ec) impl->Report("send to " + address + " failed: " + ec.message());
  });
}

void UdpGroupSocket::StartReceiving(ReceiveHandler on_datagram, ErrorHandler on_error) {
  // The handlers are installed on the I/O thread, which may already be running queued sends.
  asio::post(impl_->io, [impl = impl_.get(), on_datagram = std::move(on_datagram),
                         on_error = std::move(on_error)]() mutable {
    impl->on_datagram = std::move(on_datagram);
    impl->on_error = std::move(on_error);
    if (impl->socket.is_open()) impl->Receive();
  });
}

void UdpGroupSocket::Close() {
  {
    MutexLock lock(&impl_->mu);
    if (impl_->closed) return;
    impl_->closed = true;
  }
  // Posted after every queued send, so those still go out.
  asio::post(impl_->io, [impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->socket.close(ignored);
    impl->connected = false;
  });
  impl_->work.reset();
  if (impl_->thread.joinable() && impl_->thread.get_id() != std::this_thread::get_id()) {
    // A receive handler may be waiting for the baton that this caller holds.
    BatonReleaserIfHeld release;
    impl_->thread.join();
  }
}

}  // namespace tolvane::net
