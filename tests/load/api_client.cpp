/*
 * Each HttpConnection keeps one socket and a byte buffer that outlives single answers. Send writes
 * a request through SendRaw and parses the answer with ReadResponse, and Fill pulls bytes into the
 * buffer whenever parsing runs short. Bytes beyond one answer stay buffered for the next, and
 * answers_ tells Send whether a failed exchange may be retried once. ApiClient::Call signs in
 * lazily, adds credentials and API headers, sends over its connection and parses JSON.
 * LibraryNames and ColourNames build on Call, and the body helpers make JSON arrays whose values
 * depend only on each name's position.
 */
#include "tests/load/api_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "foundation/settings.h"
#include "foundation/text_cipher.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace tolvane::load {

void LeaveNoTimeWait(int fd) {
  // Linger is on with a zero time, so close drops any unsent bytes instead of waiting for an
  // orderly end.
  linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
}

int BoundDatagramSocket(const std::string& address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  // inet_pton gives 1 only for valid dotted text; on any failure the socket is closed so no
  // descriptor is left open.
  if (inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool HttpConnection::Connect() {
  // Drops any earlier socket along with its leftover bytes and its answer count, so a reconnect
  // starts clean.
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return false;
  // Port 0 from value-initialisation lets the kernel choose the local port; only the local address
  // is fixed.
  if (!source_.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (inet_pton(AF_INET, source_.c_str(), &from.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) {
      Close();
      return false;
    }
    // Only connections from a chosen source close by reset; the rest close normally.
    LeaveNoTimeWait(fd_);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    Close();
    return false;
  }
  int one = 1;
  // Small request writes go out at once instead of waiting to be coalesced.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // A server that stops reading fails a send after a minute instead of holding the test.
  timeval limit{60, 0};
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  return true;
}

void HttpConnection::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  buffer_.clear();
  answers_ = 0;
}

void HttpConnection::ShutdownSend() {
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

bool HttpConnection::SendRaw(std::string_view bytes) {
  // Opens lazily, so a Close after a failure means the next send reconnects with answers_ back at
  // 0.
  if (fd_ < 0 && !Connect()) return false;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the process.
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool HttpConnection::Fill(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  char chunk[16384];
  // A single recv of at most 16 KiB per call, so callers loop until their condition holds; 0 means
  // end of stream.
  ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

bool HttpConnection::EndedByServer() {
  if (fd_ < 0) return false;
  for (;;) {
    char chunk[16384];
    const ssize_t n = recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      continue;
    }
    // True for end of stream or a real error such as a reset; EAGAIN means still open with nothing
    // more yet. Data followed by EAGAIN is kept and gives false.
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }
}

std::optional<http::Response> HttpConnection::ReadResponse(int timeout_ms) {
  if (fd_ < 0) return std::nullopt;
  size_t head_end;
  while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(timeout_ms)) return std::nullopt;
  }
  http::Response response;
  std::string_view head(buffer_.data(), head_end);
  size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  // In "HTTP/1.1 200 OK" the status digits sit at offsets 9 to 11; the size check keeps them in
  // range, and an unparsable status leaves the default.
  if (status_line.size() < 12 || !status_line.starts_with("HTTP/1.")) return std::nullopt;
  std::from_chars(status_line.data() + 9, status_line.data() + 12, response.status);
  bool chunked = false, close_after = false;
  std::optional<size_t> length;
  // head stops before the blank line, so the last field has no CRLF and line_end becomes npos
  // after it is handled, ending the loop.
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string value = text::Trim(line.substr(colon + 1));
    if (text::EqualsIgnoreCase(name, "Content-Length")) {
      size_t n = 0;
      // An unparsable value leaves n at 0, so the answer is then read with an empty body.
      std::from_chars(value.data(), value.data() + value.size(), n);
      length = n;
    } else if (text::EqualsIgnoreCase(name, "Transfer-Encoding")) {
      // Only a value equal to chunked, ignoring case, selects chunked reading.
      chunked = text::EqualsIgnoreCase(value, "chunked");
    } else if (text::EqualsIgnoreCase(name, "Connection")) {
      close_after = text::EqualsIgnoreCase(value, "close");
    }
    response.headers.emplace_back(std::move(name), std::move(value));
  }
  // Removes the head and its blank line; the body starts at the buffer's front.
  buffer_.erase(0, head_end + 4);
  if (chunked) {
    for (;;) {
      size_t size_end;
      while ((size_end = buffer_.find("\r\n")) == std::string::npos) {
        if (!Fill(timeout_ms)) return std::nullopt;
      }
      size_t size = 0;
      // Hex size parsing stops at a ';', so chunk extensions are skipped. "5\r\nhello\r\n" gives
      // size_end 1 and needs 1+2+5+2 = 10 bytes before "hello" is taken.
      std::from_chars(buffer_.data(), buffer_.data() + size_end, size, 16);
      while (buffer_.size() < size_end + 2 + size + 2) {
        if (!Fill(timeout_ms)) return std::nullopt;
      }
      response.body.append(buffer_, size_end + 2, size);
      buffer_.erase(0, size_end + 2 + size + 2);
      // The last chunk needs "0\r\n\r\n" whole, so it is consumed along with an empty trailer.
      if (size == 0) break;
    }
  } else if (length) {
    // Bytes past the length stay buffered as the start of a pipelined next answer.
    while (buffer_.size() < *length) {
      if (!Fill(timeout_ms)) return std::nullopt;
    }
    response.body = buffer_.substr(0, *length);
    buffer_.erase(0, *length);
  } else {
    // With no length the answer ends only with the stream or the time limit, so the connection
    // cannot carry another answer and is closed.
    while (Fill(timeout_ms)) {
    }
    response.body = std::move(buffer_);
    buffer_.clear();
    close_after = true;
  }
  ++answers_;
  // Close resets answers_, so a request failing on the new connection is not retried.
  if (close_after) Close();
  return response;
}

std::optional<http::Response> HttpConnection::Send(const http::Request& request) {
  std::string bytes = request.method + " " + request.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : request.headers) bytes += name + ": " + value + "\r\n";
  // Content-Length is always sent, even 0, so the server never waits for a body.
  bytes += "Content-Length: " + std::to_string(request.body.size()) + "\r\n\r\n";
  bytes += request.body;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Taken before SendRaw, which may reconnect and reset the count.
    const bool reused = fd_ >= 0 && answers_ > 0;
    if (SendRaw(bytes)) {
      if (auto response = ReadResponse()) return response;
    }
    Close();
    // Only a kept-alive connection may have been closed by the server's idle time-out; a
    // request that fails on a fresh connection is not sent twice.
    if (!reused) break;
  }
  return std::nullopt;
}

std::string HexText(std::string_view text) { return text::HexEncode(text); }

std::string ApiAnswer::Result() const {
  if (!json.IsObject()) return std::string();
  const Json* result = json.Find("result");
  return result && result->IsString() ? result->String() : std::string();
}

ApiAnswer ApiClient::Call(std::string_view action, const http::HeaderList& text_headers,
                          std::string body, const http::HeaderList& plain_headers) {
  // The inner login call passes this guard, which stops recursion; parsing is forced on because
  // the token is read from JSON. On failure token_ stays empty, the request carries user and pass,
  // and the next call tries to sign in again.
  if (token_.empty() && action != "login") {
    const bool parse = std::exchange(parse_answers_, true);
    ApiAnswer login = Call("login", {});
    parse_answers_ = parse;
    if (login.Result() == "accepted") token_ = login.json.TextOr("token", "");
  }
  http::Request request;
  request.method = "POST";
  request.target = "/api";
  request.headers = {{"action", std::string(action)}, {"client_api", "1"}};
  if (!token_.empty()) {
    request.headers.emplace_back("token", token_);
  } else {
    request.headers.emplace_back("user", user_);
    request.headers.emplace_back("pass", password_);
  }
  for (const auto& [name, value] : text_headers) request.headers.emplace_back(name, HexText(value));
  for (const auto& header : plain_headers) request.headers.push_back(header);
  request.body = std::move(body);
  ApiAnswer answer;
  std::optional<http::Response> response = connection_.Send(request);
  // No answer leaves status 0 and json null.
  if (!response) return answer;
  answer.status = response->status;
  answer.body = std::move(response->body);
  try {
    // A body that is not JSON leaves json null instead of failing the call.
    if (parse_answers_ && !answer.body.empty()) answer.json = Json::Parse(answer.body);
  } catch (const Error&) {
  }
  return answer;
}

std::optional<std::vector<std::string>> ApiClient::LibraryNames() {
  ApiAnswer answer = Call("library_list", {});
  const Json* list = answer.json.IsObject() ? answer.json.Find("list") : nullptr;
  if (!list || !list->IsArray()) return std::nullopt;
  std::vector<std::string> names;
  for (const Json& name : list->Elements()) names.push_back(name.AsText());
  return names;
}

std::optional<std::vector<std::string>> ApiClient::ColourNames(const std::string& library) {
  ApiAnswer answer = Call("library_colors", {{"library", library}});
  const Json* list = answer.json.IsObject() ? answer.json.Find("list") : nullptr;
  if (!list || !list->IsString()) return std::nullopt;
  try {
    // The list is enciphered text; any Error while deciphering or reading it gives nullopt.
    Json summary = Json::Parse(DecryptText(list->String(), SettingValue(kLibraryColorsKey)));
    std::vector<std::string> names;
    for (const Json& colour : summary.Get("colors").Elements())
      names.push_back(colour.TextOr("name", ""));
    return names;
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::string LabColoursBody(const std::vector<std::string>& names) {
  Json colours = Json::Array();
  int i = 0;
  for (const std::string& name : names) {
    Json colour = Json::Object();
    colour.Set("type", "lab");
    colour.Set("name", name);
    // Values cycle with the index: i = 0 gives 20, -40, 30.5 and i = 1 gives 27, -29, 17.5; L
    // stays in 20..89, a in -40..39, b in -28.5..30.5.
    colour.Set("l", 20.0 + (i * 7) % 70);
    colour.Set("a", -40.0 + (i * 11) % 80);
    colour.Set("b", 30.5 - (i * 13) % 60);
    colours.Append(std::move(colour));
    ++i;
  }
  return colours.ToText(JsonNumberStyle::kG20);
}

std::string SpectralColoursBody(const std::vector<std::string>& names) {
  Json colours = Json::Array();
  int n = 0;
  for (const std::string& name : names) {
    std::string refl;
    for (int w = 0; w < 31; ++w) {
      // The remainder lies in 0..30, so each value lies in 0.05..0.95: n = 0, w = 1 gives 0.05 +
      // 0.9·13/30 = 0.44. std::to_string writes six decimals, and each value is followed by a
      // space.
      refl += std::to_string(0.05 + 0.9 * ((n * 7 + w * 13) % 31) / 30.0);
      refl += ' ';
    }
    Json colour = Json::Object();
    colour.Set("type", "spectral");
    colour.Set("name", name);
    colour.Set("refl", refl);
    colours.Append(std::move(colour));
    ++n;
  }
  return colours.ToText(JsonNumberStyle::kFixed15);
}

std::string NamesBody(const std::vector<std::string>& names) {
  Json array = Json::Array();
  for (const std::string& name : names) array.Append(name);
  return array.ToText(JsonNumberStyle::kG20);
}

}  // namespace tolvane::load
