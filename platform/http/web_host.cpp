#include "platform/http/web_host.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/http/internal/connection.h"
#include "platform/http/internal/worker_pool.h"
#include "platform/sysinfo/allocator.h"

namespace tolvane::http {

using internal::Connection;
using internal::HostContext;
using internal::IoLanes;
using internal::SlotTable;
using internal::WorkerPool;
namespace asio = internal::asio;
namespace beast = internal::beast;
using tcp = asio::ip::tcp;

void HostContext::ReportFailure(std::string_view operation, const beast::error_code& ec) {
  if (!options.on_failure || workers == nullptr) return;
  std::string message = ec.message();
  {
    MutexLock lock(&mu_);
    auto now = std::chrono::steady_clock::now();
    if (now - last_report_ < std::chrono::seconds(1)) {
      ++unreported_;
      return;
    }
    last_report_ = now;
    if (unreported_ > 0)
      message += " (" + std::to_string(unreported_) + " earlier failures not reported)";
    unreported_ = 0;
  }
  asio::post(*workers, [this, op = std::string(operation), message = std::move(message)] {
    try {
      options.on_failure(op, message);
    } catch (...) {
      // A report that fails is lost; the host serves on.
    }
  });
}

void HostContext::ReturnFreeMemorySoon() {
  if (workers == nullptr) return;
  const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  int64_t next = next_return_.load();
  if (now < next) return;
  const int64_t after = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::milliseconds(100))
                            .count();
  if (!next_return_.compare_exchange_strong(next, now + after)) return;
  asio::post(*workers, [] { sysinfo::ReturnFreeMemory(); });
}

namespace {

// Workers started beside the others while requests wait (for the baton, for a summary another
// request builds), so that the requests queued behind them run meanwhile: 16 clients waiting
// for a summary left another client's get_color waiting for the build's end (0.4-1.5 s, all
// eight workers waiting) before. A waiting worker costs its stack's few touched KiB; past this
// many, further requests queue behind the waits again (bench/README.md).
constexpr int kWaitingWorkers = 128;

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(IoLanes& lanes, std::shared_ptr<HostContext> host, size_t capacity,
           asio::ssl::context* tls)
      : lanes_(lanes),
        acceptor_(asio::make_strand(lanes.First().context())),
        pause_(acceptor_.get_executor()),
        host_(std::move(host)),
        slots_(std::make_shared<SlotTable>(
            capacity, host_->options.max_sockets_per_address,
            SlotTable::Pace{host_->options.min_body_rate, host_->options.min_rate_grace})),
        tls_(tls) {}

  beast::error_code Open(const tcp::endpoint& endpoint) {
    beast::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    // Accepts beyond the first of a wake-up (AcceptWaiting) must not wait.
    if (!ec) acceptor_.non_blocking(true, ec);
    if (!ec) port_ = acceptor_.local_endpoint(ec).port();
    return ec;
  }

  uint16_t port() const { return port_; }

  void Accept() {
    // Each connection lives on the next lane in turn.
    acceptor_.async_accept(asio::make_strand(lanes_.Next().context()),
                           [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                             if (ec == asio::error::operation_aborted || !self->acceptor_.is_open())
                               return;
                             if (!ec) {
                               self->backoff_ = kFirstBackoff;
                               self->Serve(std::move(socket));
                               self->AcceptWaiting();
                               return self->Accept();
                             }
                             // Out of descriptors or memory: accepting again at once would
                             // spin; wait, longer each time, for connections to end.
                             self->host_->ReportFailure("accept", ec);
                             self->pause_.expires_after(self->backoff_);
                             self->backoff_ = std::min(self->backoff_ * 2, kLastBackoff);
                             self->pause_.async_wait([self](beast::error_code wait_ec) {
                               if (wait_ec || !self->acceptor_.is_open()) return;
                               self->Accept();
                             });
                           });
  }

  void Close() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->pause_.cancel();
      self->acceptor_.close(ignored);
    });
  }

 private:
  // Takes the connections already waiting, up to a batch: the acceptor shares a lane with
  // requests, and one accept a round of that lane left a burst of new clients waiting seconds.
  void AcceptWaiting() {
    for (int i = 0; i < kAcceptBatch; ++i) {
      beast::error_code ec;
      tcp::socket socket(asio::make_strand(lanes_.Next().context()));
      acceptor_.accept(socket, ec);
      if (ec) return;  // none waiting; a failure comes again to the asynchronous accept
      Serve(std::move(socket));
    }
  }

  void Serve(tcp::socket socket) {
    beast::error_code ec;
    auto peer = socket.remote_endpoint(ec);
    if (ec) return;
    std::string remote = peer.address().to_string();
    // An answer goes out in more than one write (head and body, TLS records, the handshake's
    // flights); with Nagle's algorithm the later ones wait for the client's delayed ACK.
    socket.set_option(tcp::no_delay(true), ec);
    // The connection starts on its own lane's strand once it has a slot; without one, the socket
    // closes with it.
    auto start = [](auto connection) {
      if (connection->TakeSlot())
        asio::post(connection->executor(), [connection] { connection->Start(); });
    };
    if (tls_) {
      using Stream = beast::ssl_stream<beast::tcp_stream>;
      start(std::make_shared<Connection<Stream>>(host_, slots_, Stream(std::move(socket), *tls_),
                                                 std::move(remote)));
    } else {
      start(std::make_shared<Connection<beast::tcp_stream>>(
          host_, slots_, beast::tcp_stream(std::move(socket)), std::move(remote)));
    }
  }

  static constexpr int kAcceptBatch = 64;
  static constexpr std::chrono::milliseconds kFirstBackoff{50};
  static constexpr std::chrono::milliseconds kLastBackoff{2000};

  IoLanes& lanes_;
  tcp::acceptor acceptor_;
  asio::steady_timer pause_;
  std::chrono::milliseconds backoff_ = kFirstBackoff;
  std::shared_ptr<HostContext> host_;
  std::shared_ptr<SlotTable> slots_;
  asio::ssl::context* tls_;
  uint16_t port_ = 0;
};

// Loads the certificate chain and private key of the PEM file `file` into `tls`; why not, naming
// the file, or "".
// Reads the whole certificate file into `pem`; "" or why it cannot serve. It is opened without
// blocking and read only when it is a regular file of at most kMaxCertificateFileBytes: a FIFO,
// a device or a huge file would otherwise hold the start-up, or read without end.
std::string ReadCertificateFile(const std::string& file, std::string& pem) {
  const auto cannot_read = [] {
    return "it cannot be read (" + std::string(std::strerror(errno)) + ").";
  };
  const std::string too_large =
      "it is larger than " + std::to_string(kMaxCertificateFileBytes >> 20) + " MiB.";
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? "it does not exist." : cannot_read();
  std::string problem;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    problem = cannot_read();
  } else if (S_ISDIR(st.st_mode)) {
    problem = "it is a folder.";
  } else if (!S_ISREG(st.st_mode)) {
    problem = "it is not a regular file (a device, FIFO or socket).";
  } else if (static_cast<uint64_t>(st.st_size) > kMaxCertificateFileBytes) {
    problem = too_large;
  } else {
    // Up to one byte past the limit, so that a file growing meanwhile is still bounded.
    pem.resize(kMaxCertificateFileBytes + 1);
    size_t filled = 0;
    while (filled < pem.size()) {
      const ssize_t n = ::read(fd, pem.data() + filled, pem.size() - filled);
      if (n == 0) break;
      if (n > 0) {
        filled += static_cast<size_t>(n);
      } else if (errno != EINTR) {
        problem = cannot_read();
        break;
      }
    }
    pem.resize(filled);
    if (problem.empty() && filled > kMaxCertificateFileBytes) problem = too_large;
  }
  ::close(fd);
  return problem;
}

std::string LoadCertificate(asio::ssl::context& tls, const std::string& file) {
  const std::string failed = "The certificate file " + file + " could not be loaded: ";
  std::string pem;
  if (std::string problem = ReadCertificateFile(file, pem); !problem.empty())
    return failed + problem;
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return failed + "it holds no certificate.";
  beast::error_code ec;
  tls.use_certificate_chain(asio::buffer(pem), ec);
  if (ec) return failed + "its certificate cannot be read (" + ec.message() + ").";
  if (pem.find("PRIVATE KEY-----") == std::string::npos) return failed + "it holds no private key.";
  tls.use_private_key(asio::buffer(pem), asio::ssl::context::pem, ec);
  if (ec && ERR_GET_REASON(ec.value()) != X509_R_KEY_VALUES_MISMATCH)
    return failed + "its private key cannot be read (" + ec.message() + ").";
  if (ec || SSL_CTX_check_private_key(tls.native_handle()) != 1)
    return failed + "its private key does not match its certificate.";
  return "";
}

// Connections the listeners may hold together: what the process's descriptors allow beside the
// files and sockets the rest of the server keeps open. A setting above it would let accept fail
// for want of descriptors, where no room can be made for a newcomer.
size_t DescriptorBudget() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::numeric_limits<size_t>::max();
  const size_t descriptors = static_cast<size_t>(limit.rlim_cur);
  return descriptors - std::min(descriptors - 1, std::max<size_t>(64, descriptors / 4));
}

int ThreadsOr(int wanted, int fallback) { return wanted > 0 ? wanted : std::max(1, fallback); }

}  // namespace

class WebHost::Impl {
 public:
  Impl(WebHostOptions options, Routes routes)
      : host_(std::make_shared<HostContext>()), tls_(asio::ssl::context::tls_server) {
    host_->options = std::move(options);
    host_->routes = std::move(routes);
    host_->bodies.emplace(host_->options.max_body_memory, host_->options.max_anonymous_body_memory);
  }
  ~Impl() { Stop(std::chrono::milliseconds(0)); }

  StartResult Start() {
    std::lock_guard<std::mutex> lock(mu_);
    StartResult result;
    if (started_) {
      result.error = "The web host was started already.";
      return result;
    }
    const WebHostOptions& options = host_->options;
    unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    bool secure = !options.certificate_file.empty();
    if (secure) {
      tls_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1);
      // Clients resume sessions from stateless tickets; a server-side cache only cost its
      // upkeep (a walk over it every 255 connections), and one ticket is all a client uses.
      SSL_CTX_set_session_cache_mode(tls_.native_handle(), SSL_SESS_CACHE_OFF);
      SSL_CTX_set_num_tickets(tls_.native_handle(), 1);
      result.error = LoadCertificate(tls_, options.certificate_file);
      if (!result.error.empty()) return result;
    }
    beast::error_code ec;
    auto address = asio::ip::make_address(options.address, ec);
    if (ec) {
      result.error = "The listening address " + options.address + " is not valid.";
      return result;
    }
    int io = ThreadsOr(options.io_threads, static_cast<int>(cpus));
    lanes_.emplace(io);
    const size_t budget = DescriptorBudget() / (secure ? 2 : 1);
    std::vector<PortFailure> failures;
    auto open = [&](Listener& listener, uint16_t port) {
      if (beast::error_code open_ec = listener.Open({address, port})) {
        result.failed_ports.push_back(port);
        failures.push_back({port, open_ec.value()});
      }
    };
    auto plain =
        std::make_shared<Listener>(*lanes_, host_, std::min(options.max_sockets, budget), nullptr);
    open(*plain, options.port);
    std::shared_ptr<Listener> tls_listener;
    if (secure) {
      tls_listener = std::make_shared<Listener>(
          *lanes_, host_, std::min(options.max_secure_sockets, budget), &tls_);
      open(*tls_listener, options.secure_port);
    }
    if (!result.failed_ports.empty()) {
      result.error = PortsFailedMessage(failures);
      // The listeners close with their acceptors, before the lanes they live on.
      plain.reset();
      tls_listener.reset();
      lanes_.reset();
      return result;
    }
    started_ = true;
    http_port_ = plain->port();
    https_port_ = tls_listener ? tls_listener->port() : 0;
    listeners_.push_back(plain);
    if (tls_listener) listeners_.push_back(tls_listener);

    workers_.emplace(ThreadsOr(options.worker_threads, std::max(4u, cpus)), kWaitingWorkers);
    host_->workers = &workers_->context();
    for (auto& listener : listeners_) listener->Accept();
    lanes_->Run();
    result.ok = true;
    return result;
  }

  void Stop(std::chrono::milliseconds grace) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_ || stopped_) return;
    stopped_ = true;
    for (auto& listener : listeners_) listener->Close();
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (host_->in_flight.load() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Handlers that run on give up where they ask (Request::abandoned), so the stop is not
    // held by a long request.
    host_->abandon_requests = true;
    lanes_->Stop();
    // Handlers already running finish (they need the baton); queued ones are dropped.
    workers_->Stop();
    workers_->Join();
    // Connections that end from here on (their handlers dropped with the lanes) let go of their
    // requests on the thread that drops them.
    host_->workers = nullptr;
  }

  uint16_t http_port() const {
    std::lock_guard<std::mutex> lock(mu_);
    return http_port_;
  }
  uint16_t https_port() const {
    std::lock_guard<std::mutex> lock(mu_);
    return https_port_;
  }

 private:
  // Destroyed in reverse order: the listeners and the workers before the I/O lanes, whose
  // pending handlers own the connections; the TLS context last.
  std::shared_ptr<HostContext> host_;
  asio::ssl::context tls_;
  std::optional<IoLanes> lanes_;
  std::optional<WorkerPool> workers_;
  std::vector<std::shared_ptr<Listener>> listeners_;

  mutable std::mutex mu_;
  bool started_ = false;
  bool stopped_ = false;
  uint16_t http_port_ = 0;
  uint16_t https_port_ = 0;
};

WebHost::WebHost(WebHostOptions options, Routes routes)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(routes))) {}

WebHost::~WebHost() { impl_->Stop(std::chrono::milliseconds(0)); }

WebHost::StartResult WebHost::Start() { return impl_->Start(); }
uint16_t WebHost::http_port() const { return impl_->http_port(); }
uint16_t WebHost::https_port() const { return impl_->https_port(); }
void WebHost::Stop(std::chrono::milliseconds grace) { impl_->Stop(grace); }

std::string CertificateProblem(const std::string& file) {
  asio::ssl::context tls(asio::ssl::context::tls_server);
  return LoadCertificate(tls, file);
}

std::string PortsInUseMessage(const std::vector<uint16_t>& ports) {
  bool several = ports.size() > 1;
  std::string list;
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) list += i + 1 == ports.size() ? " and " : ", ";
    list += std::to_string(ports[i]);
  }
  const char* s = several ? "s" : "";
  return std::string("The server") + s + " could not be started. Please check to see if port" + s +
         " " + list + " " + (several ? "are" : "is") + " already in use.";
}

std::string PortsFailedMessage(const std::vector<PortFailure>& failures) {
  std::vector<uint16_t> in_use;
  std::string others;
  for (const PortFailure& failure : failures) {
    if (failure.error == EADDRINUSE) {
      in_use.push_back(failure.port);
      continue;
    }
    std::string why;
    if (failure.error == EACCES || failure.error == EPERM) {
      why = "permission denied";
      if (failure.port < 1024)
        why += " (ports below 1024 need root or the CAP_NET_BIND_SERVICE capability)";
    } else if (failure.error == EADDRNOTAVAIL) {
      why = "the listening address is not one of this machine's";
    } else {
      why = std::strerror(failure.error);
    }
    if (!others.empty()) others += "\n";
    others += "The server could not be started: port " + std::to_string(failure.port) +
              " cannot be opened: " + why + ".";
  }
  std::string message = in_use.empty() ? "" : PortsInUseMessage(in_use);
  if (!message.empty() && !others.empty()) message += "\n";
  return message + others;
}

}  // namespace tolvane::http
