// The web host's settings and their command-line form, "--name=value".
//
// Distinct objects: safe. Shared objects: unsafe.
#ifndef TOLVANE_PLATFORM_HTTP_WEB_HOST_OPTIONS_H_
#define TOLVANE_PLATFORM_HTTP_WEB_HOST_OPTIONS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_message.h"

namespace tolvane::http {

// What the application wants of a request, judged from its head.
struct HeadDecision {
  // Set: the request is answered with this at once and its connection ends; its body is never
  // read.
  std::optional<Response> refuse;
  // Set: the body streams into it instead of Request::body.
  std::shared_ptr<BodySink> sink;
  // The head's credentials are valid: while the body arrives at the minimum rate, its connection
  // is not closed to make room (see WebHostOptions::min_body_rate), and it is kept before those
  // of unknown clients afterwards.
  bool authenticated = false;
  // Whose credentials, as Response::account and Response::administrator say.
  std::string account;
  bool administrator = false;
};

// Whose valid credentials a request's head carries.
struct HeadCredentials {
  std::string account;
  bool administrator = false;
};

// The most body a request whose kind takes none may carry: a client that sends a few stray
// bytes is still answered.
inline constexpr uint64_t kMaxUnwantedBodyBytes = 4 * 1024;
// The part of each request body held in memory that is not refused for the memory budget.
inline constexpr uint64_t kUnchargedBodyBytes = 16 * 1024;

struct WebHostOptions {
  // Address the listeners bind. All IPv4 interfaces by default, so that clients on the LAN reach
  // the server; tests use "127.0.0.1".
  std::string address = "0.0.0.0";
  // HTTP port ("--port"). 0 binds a free port, which WebHost::http_port() then reports.
  uint16_t port = 8080;
  // HTTPS port ("--secureport"); used only with a certificate.
  uint16_t secure_port = 443;
  // PEM file holding the certificate chain and the private key ("--certificate"). Empty: no
  // HTTPS listener.
  std::string certificate_file;

  // Open connections per listener ("--maxsockets", "--maxsecuresockets"), within what the
  // process's open-file limit leaves for them. When all are taken, a connection that may give way
  // (idle, still in its handshake or head, or stalled: slot_table.h) of the network and address
  // holding the most, else of the client (an account at one address) holding the most, is
  // closed for a newcomer holding fewer; otherwise the newcomer is closed at once. One account's
  // connections are kept before strangers' up to half the slots. A waiting connection costs a
  // descriptor and a few KiB (some 40 KiB with TLS), so the defaults leave many addresses room
  // each; lower values let fewer machines crowd each other out.
  size_t max_sockets = 1024;
  size_t max_secure_sockets = 1024;

  // Longest request head, request line and headers ("--buffersize", at least 4 KiB, which any
  // client's head fits); larger heads get 431.
  size_t max_header_bytes = 16 * 1024;
  // Longest request target ("--urllength", at least 1 KiB); longer ones get 414.
  size_t max_url_length = 8 * 1024;
  // Body limit of ordinary requests ("--maxbodysize", at least 128 KiB): the client actions send
  // a few colours at most. Larger bodies get 413 before anything is stored.
  uint64_t max_body_bytes = 4 * 1024 * 1024;
  // Body limit of requests that `is_upload` accepts ("--maxuploadsize"): whole library files.
  // Raising it lets one request hold that much memory.
  uint64_t max_upload_bytes = 512ull * 1024 * 1024;
  // Tells upload requests from the head (method, target, headers; the body is still empty).
  // Unset: every request gets max_body_bytes.
  std::function<bool(const Request& head)> is_upload;
  // Tells from the head whether the request's kind takes a body at all. One that does not may
  // carry at most kMaxUnwantedBodyBytes (a larger declared length gets 413 at its head). Unset:
  // every request may carry a body up to its limit.
  std::function<bool(const Request& head)> takes_body;
  // Request bodies held in memory (not those streamed into a sink), over all connections
  // together: bytes in all, and bytes of strangers (bodies whose head and connection have shown
  // no valid credentials), shared out as internal/body_budget.h says: one network's strangers
  // a quarter of theirs, one account a quarter of the whole, and the last quarter kept for
  // accounts that hold little. The first kUnchargedBodyBytes of each body are always let in
  // (the slots bound them); a body that outgrows its share gets 503 and its connection ends.
  uint64_t max_body_memory = 256ull * 1024 * 1024;
  uint64_t max_anonymous_body_memory = 64ull * 1024 * 1024;
  // Names the account whose valid credentials a request's head carries, so that its body is
  // charged to that account's share; nullopt for none. Asked on a worker without the baton (it
  // may read the accounts and hash a password, as a login does), only of a head whose body may
  // outgrow kUnchargedBodyBytes on a connection whose client has shown no credentials yet; a
  // named account counts the connection as known, as an answer's credentials do. Unset: bodies
  // are the strangers' until an answer shows credentials.
  std::function<std::optional<HeadCredentials>(const Request& head)> credentials_of;
  // Decides from the head of an upload whether its body is wanted, before a byte of it is read.
  // Runs on a worker holding the baton. Unset: uploads are read into Request::body.
  std::function<HeadDecision(const Request& head)> check_head;

  // Open connections of one remote address per listener ("--maxsocketsperaddress"), so that one
  // machine cannot take every slot; further connections from it are closed at once.
  size_t max_sockets_per_address = 32;

  // Time allowed for the TLS handshake and the whole request head from the connection's start
  // ("--headertimeout", seconds), and for the head of a kept-alive connection's next request
  // from its first byte: a client that trickles its head cannot hold a slot for long.
  std::chrono::seconds header_timeout{10};
  // Time allowed for reading one request's body ("--readtimeout", seconds): a slow client
  // cannot hold a connection longer.
  std::chrono::seconds read_timeout{60};
  // The least a body sent with valid credentials (HeadDecision::authenticated, or on a
  // connection whose client showed them before) must average from its start once the grace is
  // over, for its connection to be kept when every slot is taken; below it, the connection may
  // be closed for a newcomer. A body without credentials may be closed for one at any time, and
  // a head too. Half a KiB a second (the floor some established servers use) is far below any
  // working network, and the grace covers a client's start; a higher rate would drop uploads
  // from a congested link sooner under an attack, a lower one lets slow senders hold slots.
  uint64_t min_body_rate = 500;
  std::chrono::seconds min_rate_grace{10};
  // Time allowed for writing one answer ("--writetimeout", seconds); it starts once the
  // application has answered.
  std::chrono::seconds write_timeout{60};
  // How long an idle kept-alive connection waits for its next request ("--keepalive", seconds).
  std::chrono::seconds keep_alive_timeout{15};

  // How long an interrupted console run lets requests already read be answered before it ends.
  // A service stop does not wait.
  std::chrono::seconds quit_timeout{60};

  // The most the application keeps of ready library summaries ("--summarycache", bytes). 0: an
  // eighth of the machine's memory (server/summary_cache.h says how the budget follows the
  // libraries in use below it).
  uint64_t summary_cache_bytes = 0;

  // Threads for socket I/O and TLS, and threads that run handlers (which take the baton in turn;
  // more of them let handlers that release the baton run side by side). 0: chosen from the CPUs.
  int io_threads = 0;
  int worker_threads = 0;

  // Told of unexpected I/O failures ("accept", "read", "write", "handshake") with the error's
  // text, on a worker thread without the baton. At most one report a second reaches it; the
  // next one says how many were left out. Ends of connections that are part of normal life
  // and requests a client got wrong are not failures.
  std::function<void(std::string_view operation, const std::string& message)> on_failure;

  // Accepted and kept, with no effect on this host: "baseurl", "ssltype", "uploadpath",
  // "logging", "NetworkInterfaceIndex", "SecureNetworkInterfaceIndex".
  std::string base_url;
  std::string ssl_type;
  std::string upload_path;
  std::string logging;
  std::string network_interface_index;
  std::string secure_network_interface_index;
};

// What ParseWebHostOptions found besides the values it set.
struct OptionsRead {
  // One line each, naming the argument: arguments not written --name=value (a value after a
  // blank, a word on its own), values that do not read as what the option takes or lie outside
  // its range (ports 1 to 65535, --buffersize at least 4096, --urllength at least 1024,
  // --maxbodysize at least 131072, other counts, sizes and time-outs at least 1), and an empty certificate file name. The program must not start with any.
  std::vector<std::string> errors;
  // One line each: unknown names, which are left alone.
  std::vector<std::string> warnings;
  // "--help" was given.
  bool help = false;
};

// Reads "--name=value" arguments into `options`; names match ignoring letter case. An option in
// error keeps its value.
OptionsRead ParseWebHostOptions(const std::vector<std::string>& args, WebHostOptions& options);

// The options table for "--help": each option with its value's form, meaning and the default of
// `defaults`, one line each.
std::string WebHostOptionsHelp(const WebHostOptions& defaults);

}  // namespace tolvane::http

#endif  // TOLVANE_PLATFORM_HTTP_WEB_HOST_OPTIONS_H_
