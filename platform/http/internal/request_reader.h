// Reads requests out of a connection's read buffer with Beast's parser, within the host's limits,
// and judges a head's framing and Host field. The connection does the I/O; this holds no socket,
// so that a fuzz target drives it the same way (tests/fuzz/http_request_fuzz.cpp).
//
// The head limit holds the request line and the header fields together, counted over every read
// (the parser's own limit counts each call afresh). A chunked body is held to it too: each
// chunk's size line with its extensions, and the last one with its trailer, counted as the bytes
// arrive, so a line or a trailer that never ends cannot take memory without bound. What the
// parser throws (a field over 64 KiB is more than its field table holds) becomes an answer like
// any other refusal, never an exception out of the connection.
//
// Distinct objects: safe. Shared objects: unsafe (one connection's strand uses its reader).
#ifndef TOLVANE_PLATFORM_HTTP_INTERNAL_REQUEST_READER_H_
#define TOLVANE_PLATFORM_HTTP_INTERNAL_REQUEST_READER_H_

#include <arpa/inet.h>

#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvane::http::internal {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// Whether the request's Transfer-Encoding is one this host can frame: none, or exactly
// "chunked" once. Anything else leaves the body's end unknown and must be refused.
template <typename Fields>
bool TransferEncodingAcceptable(const Fields& head) {
  size_t count = 0;
  bool chunked = false;
  for (const auto& field : head) {
    if (field.name() != bhttp::field::transfer_encoding) continue;
    ++count;
    beast::string_view value = field.value();
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    chunked = beast::iequals(value, "chunked");
  }
  return count == 0 || (count == 1 && chunked);
}

// Whether the head names its host as HTTP/1.1 asks: exactly one Host field (HTTP/1.0 may leave it
// out). A request with two could be routed by either, so it is refused too.
template <typename Fields>
bool HostAcceptable(const Fields& head, unsigned version) {
  const size_t count = head.count(bhttp::field::host);
  return count == 1 || (count == 0 && version < 11);
}

// Whether a Host field's value is what HTTP allows there: a host name or IPv4 address, or an IP
// literal in brackets, with an optional port of digits; or nothing. A blank inside (a folded
// line arrives as one), a control character, a second colon or a stray bracket makes the
// request's target unclear.
inline bool HostValueValid(std::string_view value) {
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  // unreserved and sub-delims; ':' only where a caller allows it.
  const auto plain = [](char c, bool colon) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos ||
           (colon && c == ':');
  };
  std::string_view port;
  if (!value.empty() && value.front() == '[') {
    const size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view literal = value.substr(1, close - 1);
    if (!literal.empty() && (literal.front() == 'v' || literal.front() == 'V')) {
      // A future address form: "v" hex digits "." then names.
      const size_t dot = literal.find('.');
      if (dot == std::string_view::npos || dot < 2 || dot + 1 == literal.size() ||
          !std::all_of(literal.begin() + 1, literal.begin() + dot, hex) ||
          !std::all_of(literal.begin() + dot + 1, literal.end(),
                       [&](char c) { return plain(c, true); }))
        return false;
    } else {
      in6_addr address;
      if (::inet_pton(AF_INET6, std::string(literal).c_str(), &address) != 1) return false;
    }
    const std::string_view rest = value.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    port = rest.substr(1);
  } else {
    const size_t colon = value.find(':');
    const std::string_view name = value.substr(0, colon);
    if (colon != std::string_view::npos) port = value.substr(colon + 1);
    for (size_t i = 0; i < name.size(); ++i) {
      if (plain(name[i], false)) continue;
      // A percent-encoded byte.
      if (name[i] != '%' || i + 2 >= name.size() || !hex(name[i + 1]) || !hex(name[i + 2]))
        return false;
      i += 2;
    }
  }
  return digits(port);
}

// Why a whole head cannot be served: 414 for a target longer than `max_url_length`, 400 for
// framing the host cannot follow or a missing, doubled or ill-formed Host; 0 when it can.
template <typename Fields>
int HeadRefusal(const bhttp::request_header<Fields>& head, size_t max_url_length) {
  if (head.target().size() > max_url_length) return 414;
  if (!TransferEncodingAcceptable(head) || !HostAcceptable(head, head.version())) return 400;
  for (const auto& field : head)
    if (field.name() == bhttp::field::host &&
        !HostValueValid({field.value().data(), field.value().size()}))
      return 400;
  // An HTTP/1.0 body cannot be chunked: its framing is faulty, and the connection ends.
  if (head.version() < 11 && head.count(bhttp::field::transfer_encoding) > 0) return 400;
  return 0;
}

class RequestReader {
 public:
  using Parser = bhttp::request_parser<bhttp::buffer_body>;

  enum class Step {
    kMore,      // read more into the buffer and call again
    kProgress,  // took body bytes: the body's room says how many; call again
    kDone,      // the head (ReadHead) or the whole request (ReadBody) is read
    kRefused,   // answer refusal() and end the connection
  };

  // `max_header_bytes`: the head limit (WebHostOptions::max_header_bytes).
  explicit RequestReader(size_t max_header_bytes) : max_header_bytes_(max_header_bytes) {}

  // Starts the next request on a fresh `parser`. Until the head sets the body's limit, a declared
  // length must not trip the parser's own 1 MB default, which turned large uploads into 400.
  void Begin(Parser& parser) {
    parser.body_limit(std::numeric_limits<uint64_t>::max());
    head_begun_ = false;
    line_read_ = false;
    line_searched_ = 0;
    skipped_ = 0;
    head_bytes_ = 0;
    refusal_ = 0;
  }

  // Takes what it can of the head from the front of `buffer`: empty lines before the request
  // line are left out, as HTTP asks of a server (a client may end a body with one more line
  // end), and a later minor version of HTTP/1 is read as 1.1, the highest this host speaks (the
  // parser knows no other). kDone: parser.get() is the head; the body's bytes stay in `buffer`.
  Step ReadHead(Parser& parser, beast::flat_buffer& buffer) {
    if (!head_begun_) {
      if (!SkipEmptyLines(buffer)) return Refuse(400);
      const bool line_end_begun =
          buffer.size() == 1 && *static_cast<const char*>(buffer.data().data()) == '\r';
      if (buffer.size() > 0 && !line_end_begun) head_begun_ = true;
    }
    if (head_begun_ && (line_read_ || ReadRequestLine(buffer))) {
      // The parser is shown no more than what is left of the limit: it lets one call's request
      // line and fields each have the whole of it, and would judge bytes beyond it.
      const size_t left = max_header_bytes_ - head_bytes_;
      parser.header_limit(
          static_cast<uint32_t>(std::min<size_t>(left, std::numeric_limits<uint32_t>::max())));
      beast::error_code ec;
      size_t used = 0;
      if (!Put(parser, buffer, left, ec, used)) return Step::kRefused;
      head_bytes_ += used;
      if (ec == bhttp::error::header_limit) return Refuse(431);
      if (ec && ec != bhttp::error::need_more) return Refuse(400);
      if (parser.is_header_done()) return Step::kDone;
    }
    // What waits unparsed is the head's: a part of a field, or a request line not yet whole.
    if (head_bytes_ + buffer.size() > max_header_bytes_) return Refuse(431);
    return Step::kMore;
  }

  // Takes what it can of the body from the front of `buffer` into the room the parser's
  // buffer_body points at (at least a byte); `used` is what it took from `buffer`. A chunk's size
  // line (with its extensions) longer than the head limit gets 400, a trailer (with the last
  // line) longer than it 431, a body over parser.body_limit 413, faulty framing 400.
  Step ReadBody(Parser& parser, beast::flat_buffer& buffer, size_t& used) {
    used = 0;
    if (buffer.size() == 0) return Step::kMore;
    beast::error_code ec;
    // Shown at most the head limit at a time, the parser cannot take a longer size line or
    // trailer, however much of it has arrived.
    if (!Put(parser, buffer, max_header_bytes_, ec, used)) return Step::kRefused;
    if (ec == bhttp::error::body_limit) return Refuse(413);
    if (ec == bhttp::error::need_more) {
      // Only a size line (with the line end of the chunk before) or the last one with its
      // trailer waits for more: one that outgrows the limit is refused as it grows.
      if (buffer.size() > max_header_bytes_) return Refuse(TrailerBegun(buffer) ? 431 : 400);
      return used > 0 ? Step::kProgress : Step::kMore;
    }
    if (ec && ec != bhttp::error::need_buffer) return Refuse(400);
    return parser.is_done() ? Step::kDone : Step::kProgress;
  }

  // With Step::kRefused: the status to answer with.
  int refusal() const { return refusal_; }

 private:
  Step Refuse(int status) {
    refusal_ = status;
    return Step::kRefused;
  }

  // Puts up to `most` bytes of `buffer` to the parser and consumes what it took; false, with the
  // refusal set, when the parser threw: a field too large for its table (431), or anything else
  // (400).
  bool Put(Parser& parser, beast::flat_buffer& buffer, size_t most, beast::error_code& ec,
           size_t& used) {
    try {
      used = parser.put(boost::asio::buffer(buffer.data(), most), ec);
    } catch (const std::length_error&) {
      Refuse(431);
      return false;
    } catch (...) {
      Refuse(400);
      return false;
    }
    buffer.consume(used);
    return true;
  }

  // Once the request line is whole within the limit in `buffer`: rewrites HTTP/1.2-1.9 to 1.1.
  // False while it is not.
  bool ReadRequestLine(beast::flat_buffer& buffer) {
    const std::string_view read(static_cast<const char*>(buffer.data().data()),
                                std::min(buffer.size(), max_header_bytes_));
    // A line that trickles in is searched once, not from its start at every read.
    size_t end = read.find('\n', std::min(line_searched_, read.size()));
    line_searched_ = read.size();
    if (end == std::string_view::npos) return false;
    line_read_ = true;
    if (end > 0 && read[end - 1] == '\r') --end;
    constexpr std::string_view kHttp1 = "HTTP/1.";
    if (end >= kHttp1.size() + 1 && read.substr(end - kHttp1.size() - 1, kHttp1.size()) == kHttp1 &&
        read[end - 1] >= '2' && read[end - 1] <= '9')
      static_cast<char*>(buffer.data().data())[end - 1] = '1';
    return true;
  }

  // Consumes the empty lines at the front of `buffer`; false when they are more than a head may
  // hold.
  bool SkipEmptyLines(beast::flat_buffer& buffer) {
    while (buffer.size() > 0) {
      const char* data = static_cast<const char*>(buffer.data().data());
      size_t n = 0;
      if (data[0] == '\n') {
        n = 1;
      } else if (data[0] == '\r' && buffer.size() >= 2 && data[1] == '\n') {
        n = 2;
      } else {
        return true;
      }
      buffer.consume(n);
      skipped_ += n;
      if (skipped_ > max_header_bytes_) return false;
    }
    return true;
  }

  // Whether the unparsed bytes of a chunked body hold a whole size line within the limit: only
  // the last chunk's waits for more after its line, for its trailer. The line end of the chunk
  // before comes first.
  bool TrailerBegun(const beast::flat_buffer& buffer) const {
    std::string_view pending(static_cast<const char*>(buffer.data().data()),
                             std::min(buffer.size(), max_header_bytes_));
    if (pending.starts_with("\r\n")) pending.remove_prefix(2);
    return pending.find('\n') != std::string_view::npos;
  }

  const size_t max_header_bytes_;
  bool head_begun_ = false;  // the request line has begun
  bool line_read_ = false;   // and is whole
  size_t line_searched_ = 0;  // bytes of it searched for its end
  size_t skipped_ = 0;       // empty lines' bytes before it
  size_t head_bytes_ = 0;    // of the head, taken by the parser
  int refusal_ = 0;
};

}  // namespace tolvane::http::internal

#endif  // TOLVANE_PLATFORM_HTTP_INTERNAL_REQUEST_READER_H_
