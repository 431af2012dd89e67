// The plain request/response pair that the web host hands to the application, so handlers are
// tested in-process without sockets.
//
// Distinct objects: safe. Shared objects: unsafe.
#ifndef TOLVANE_PLATFORM_HTTP_HTTP_MESSAGE_H_
#define TOLVANE_PLATFORM_HTTP_HTTP_MESSAGE_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/text.h"

namespace tolvane::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Where the body of a request streams as it arrives, so that a large one never sits in memory
// (WebHostOptions::check_head makes one). Written on a worker thread without the baton, one
// piece at a time; the handler takes it over once the body is complete. The host lets go of it
// on a worker too, so its destructor may remove files and sync.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Takes the next piece of the body; false ends the request with 500 (a full disk).
  virtual bool Write(std::string_view bytes) = 0;
  // The whole body has arrived; false ends the request with 500.
  virtual bool Finish() = 0;
};

struct Request {
  std::string method = "GET";
  std::string target = "/";             // as received: path and query, percent-encoded
  HeaderList headers;                   // in arrival order; names match ignoring case
  std::string body;                     // empty when the body went to body_sink
  std::shared_ptr<BodySink> body_sink;  // the complete body, when it was streamed
  std::string remote_address;           // the peer's IP address as text
  bool secure = false;                  // arrived over HTTPS
  // Whether the answer is no longer wanted: the client has closed its connection (or its
  // sending side), or the host is stopping and lets no request finish. Long work asks now and then
  // and gives up. Unset for requests made in-process. Safe from any thread.
  std::function<bool()> abandoned;

  // The first header of that name, or "" when absent.
  std::string Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (text::EqualsIgnoreCase(n, name)) return v;
    return std::string();
  }
  // The target up to "?" (still percent-encoded).
  std::string_view Path() const {
    std::string_view t(target);
    return t.substr(0, t.find('?'));
  }
  // The query after "?" (still percent-encoded), or "".
  std::string_view Query() const {
    std::string_view t(target);
    auto q = t.find('?');
    return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
  }
  // The first part of the path: "api" for "/api" and "/api/x", "" for "/".
  std::string_view FirstPathPart() const {
    std::string_view p = Path();
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    return p.substr(0, p.find('/'));
  }
};

struct Response {
  int status = 200;
  HeaderList headers;
  std::string body;
  // Texts that follow `body` on the wire, shared with whoever else holds them (a cache) and sent
  // as they are: an answer whose bulk is kept elsewhere is never copied into `body`.
  std::vector<std::shared_ptr<const std::string>> shared_body;
  // The request showed valid credentials (or came from a session with a login). Not sent: the
  // web host then keeps the connection before those of unknown clients when it must make room.
  bool authenticated = false;
  // With `authenticated`: whose credentials they were (an account's login name, or another
  // identity of one person, such as a browser session's), and whether they carry the
  // administrator right. Not sent: one account's connections hold at most a share of the
  // slots, and an administrator's are kept before an ordinary account's.
  std::string account;
  bool administrator = false;

  // The whole body as one text (tests, and callers that must look at it).
  std::string BodyText() const {
    std::string all = body;
    for (const auto& piece : shared_body) all += *piece;
    return all;
  }
  void ClearBody() {
    body.clear();
    shared_body.clear();
  }

  // Replaces every header of that name by one with this value.
  void SetHeader(std::string_view name, std::string_view value) {
    RemoveHeader(name);
    headers.emplace_back(std::string(name), std::string(value));
  }
  // Adds a header beside others of the same name (Set-Cookie).
  void AddHeader(std::string_view name, std::string_view value) {
    headers.emplace_back(std::string(name), std::string(value));
  }
  void RemoveHeader(std::string_view name) {
    std::erase_if(headers, [&](const auto& h) { return text::EqualsIgnoreCase(h.first, name); });
  }
  std::string Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (text::EqualsIgnoreCase(n, name)) return v;
    return std::string();
  }
};

// Answers one request. The web host calls it on a worker thread while holding the global baton
// (platform/threads/baton.h); a handler may release the baton (BatonReleaser) for work on data no
// one else can touch.
using Handler = std::function<void(const Request&, Response&)>;

}  // namespace tolvane::http

#endif  // TOLVANE_PLATFORM_HTTP_HTTP_MESSAGE_H_
