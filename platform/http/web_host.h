// The web host: HTTP and, with a certificate, HTTPS listeners over I/O threads that each serve
// their own share of the connections. Socket I/O, TLS, reading bodies and writing answers run on
// the I/O threads; every request is answered by Route (router.h) holding the global baton, on
// its connection's I/O thread when the baton is free, else on a worker thread.
//
// Usable on its own (tests, demo programs): construct with options and routes, Start, read the
// bound ports, Stop.
//
// Safe from any thread: own lock. Start and Stop must not be called with the baton held, since
// handlers in flight need it to finish.
#ifndef TOLVANE_PLATFORM_HTTP_WEB_HOST_H_
#define TOLVANE_PLATFORM_HTTP_WEB_HOST_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/router.h"
#include "platform/http/web_host_options.h"

namespace tolvane::http {

class WebHost {
 public:
  // `routes` must not change while the host runs.
  WebHost(WebHostOptions options, Routes routes);
  // Stops the host.
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  struct StartResult {
    bool ok = false;
    // Ports whose listener could not be opened, HTTP first.
    std::vector<uint16_t> failed_ports;
    // Why, for the console (a certificate that does not load, a port in use or not permitted:
    // PortsFailedMessage).
    std::string error;
  };
  // Opens the listeners and starts serving. On failure nothing stays open.
  StartResult Start();

  // The bound ports (useful after starting on port 0); 0 before Start or without that listener.
  uint16_t http_port() const;
  uint16_t https_port() const;

  // Closes the listeners, gives requests already read up to `grace` to be answered, then closes
  // every connection; requests whose handler is still running finish without being answered.
  // Idempotent.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

// The largest certificate file read: a chain and its key take a few kilobytes.
inline constexpr uint64_t kMaxCertificateFileBytes = 4u << 20;

// Why the PEM file `file` cannot serve HTTPS, naming the file: it does not exist, is a folder,
// is not a regular file (a FIFO or device is never read), is larger than
// kMaxCertificateFileBytes, cannot be read, holds no certificate or no private key, or its private
// key does not match its certificate. "" when it can. Start gives the same message.
std::string CertificateProblem(const std::string& file);

// The console message for ports in use: "The server could not be started. Please check to see
// if port 8080 is already in use." (plural forms for two ports).
std::string PortsInUseMessage(const std::vector<uint16_t>& ports);

// A port whose listener could not be opened, and the errno of the failure.
struct PortFailure {
  uint16_t port = 0;
  int error = 0;
};
// The console message for ports that could not be opened: PortsInUseMessage for those in use;
// for each other, one line saying why from its errno, such as "The server could not be started:
// port 80 cannot be opened: permission denied (ports below 1024 need root or the
// CAP_NET_BIND_SERVICE capability)."
std::string PortsFailedMessage(const std::vector<PortFailure>& failures);

}  // namespace tolvane::http

#endif  // TOLVANE_PLATFORM_HTTP_WEB_HOST_H_
