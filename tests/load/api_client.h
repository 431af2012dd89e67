// A client of the server's HTTP interface for load and fault tests and load benchmarks: one
// kept-alive connection to a loopback port, raw bytes when a test needs them, and the client
// API's actions with its header conventions (API version 1: text headers as hexadecimal UTF-8).
//
// Distinct objects: safe. Shared objects: unsafe; give each thread its own client.
#ifndef TOLVANE_TESTS_LOAD_API_CLIENT_H_
#define TOLVANE_TESTS_LOAD_API_CLIENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_message.h"
#include "platform/json/json.h"

namespace tolvane::load {

class HttpConnection {
 public:
  // `source`: the local address to connect from ("" for any), so that a test can play clients on
  // other machines (127.0.0.2 and up).
  explicit HttpConnection(uint16_t port, std::string source = "")
      : port_(port), source_(std::move(source)) {}
  ~HttpConnection() { Close(); }
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Sends `request` as HTTP/1.1 with Host and Content-Length and reads the answer, on the open
  // connection or a new one. A connection the server had closed while idle is reopened once.
  // nullopt when no answer came (connection refused, reset, or closed without an answer).
  std::optional<http::Response> Send(const http::Request& request);

  // Sends bytes as they are on the open connection (opening one when needed); false on failure.
  bool SendRaw(std::string_view bytes);
  // Reads one answer (head and Content-Length or chunked body, or up to the end of the
  // stream); nullopt when the connection closes or breaks first or nothing comes for
  // `timeout_ms`.
  std::optional<http::Response> ReadResponse(int timeout_ms = 30'000);
  // Half-closes the sending side: the server sees the end of the request stream.
  void ShutdownSend();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // Whether the server has ended the open connection (end of stream or reset), without
  // waiting; what it sent before is kept for ReadResponse.
  bool EndedByServer();

 private:
  bool Connect();
  // Appends what the socket has to buffer_; false at the end of the stream, an error or the
  // time limit.
  bool Fill(int timeout_ms);

  uint16_t port_;
  std::string source_;
  int fd_ = -1;
  std::string buffer_;
  // Answers read on this connection; the first one proves an idle close cannot be blamed.
  int answers_ = 0;
};

// Makes closing `fd` reset the connection, so that it leaves no socket in TIME_WAIT behind: a
// test playing a client that opens thousands of connections would otherwise keep ports of the
// ephemeral range taken for a minute, which other tests' "free port" may pick.
void LeaveNoTimeWait(int fd);

// A nonblocking UDP socket bound to `address` at `port` (shared with other sockets there), as a
// discovery client at that address; -1 when it cannot be made.
int BoundDatagramSocket(const std::string& address, uint16_t port);

// The text header rule of API version 1: the hexadecimal digits of the text's UTF-8 bytes.
std::string HexText(std::string_view text);

// One answer of the client API.
struct ApiAnswer {
  int status = 0;              // 0: no answer at all
  std::string body;            // as received
  Json json;                   // the body parsed; null when empty or not JSON
  std::string Result() const;  // the "result" word, or ""
};

class ApiClient {
 public:
  // Signs in with name and password on first use and then sends the token it got.
  ApiClient(uint16_t port, std::string user, std::string password)
      : connection_(port), user_(std::move(user)), password_(std::move(password)) {}

  // Runs `action` with API version 1. `text_headers` are hex-encoded; `plain_headers` go as
  // they are; the credentials are added.
  ApiAnswer Call(std::string_view action, const http::HeaderList& text_headers,
                 std::string body = std::string(), const http::HeaderList& plain_headers = {});

  // The library names of "library_list", or nullopt when the call failed.
  std::optional<std::vector<std::string>> LibraryNames();
  // The colour names of the library summary, deciphered, in its order; nullopt when the
  // answer carries no list.
  std::optional<std::vector<std::string>> ColourNames(const std::string& library);

  // Whether Call parses answers (the default); load benchmarks turn it off so that the client's
  // own parsing of large answers does not limit what they measure.
  void ParseAnswers(bool parse) { parse_answers_ = parse; }

  HttpConnection& connection() { return connection_; }
  const std::string& token() const { return token_; }

 private:
  HttpConnection connection_;
  std::string user_, password_, token_;
  bool parse_answers_ = true;
};

// A JSON array of Lab colours with these names, for "add_colors".
std::string LabColoursBody(const std::vector<std::string>& names);
// A JSON array of spectral colours (31 values each, from 400 nm) with these names, for
// "add_colors": their summary entries cost a conversion each.
std::string SpectralColoursBody(const std::vector<std::string>& names);
// A JSON array of names, for "delete_colors".
std::string NamesBody(const std::vector<std::string>& names);

}  // namespace tolvane::load

#endif  // TOLVANE_TESTS_LOAD_API_CLIENT_H_
