// One client connection of the web host, plain or TLS: reads requests, hands each to a worker
// that routes it under the baton, and writes the answer back on the connection's strand.
//
// Only the connection's strand touches its stream; workers post finished responses back to it.
#ifndef TOLVANE_PLATFORM_HTTP_INTERNAL_CONNECTION_H_
#define TOLVANE_PLATFORM_HTTP_INTERNAL_CONNECTION_H_

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/http/router.h"
#include "platform/http/web_host_options.h"
#include "platform/threads/baton.h"

namespace tolvane::http::internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// What every connection shares with its host. Immutable after construction except the counters.
struct HostContext {
  WebHostOptions options;
  Routes routes;
  asio::thread_pool* workers = nullptr;  // owned by the host, which outlives every request
  std::atomic<size_t> plain_connections{0};
  std::atomic<size_t> secure_connections{0};
  // Requests read and not yet answered; a graceful stop waits for them.
  std::atomic<int> in_flight{0};
};

// An answer's body as the application made it: its own text followed by shared pieces, handed to
// the socket as one sequence of buffers, never joined, copied or looked into.
struct PiecesBody {
  struct value_type {
    std::string text;
    std::vector<std::shared_ptr<const std::string>> pieces;
  };

  static uint64_t size(const value_type& body) {
    uint64_t n = body.text.size();
    for (const auto& piece : body.pieces) n += piece->size();
    return n;
  }

  class writer {
   public:
    using const_buffers_type = std::vector<asio::const_buffer>;

    template <bool isRequest, class Fields>
    writer(const bhttp::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      const_buffers_type buffers;
      if (!done_) {
        if (!body_.text.empty()) buffers.emplace_back(body_.text.data(), body_.text.size());
        for (const auto& piece : body_.pieces)
          if (!piece->empty()) buffers.emplace_back(piece->data(), piece->size());
      }
      done_ = true;
      if (buffers.empty()) return boost::none;
      return std::make_pair(std::move(buffers), false);
    }

   private:
    const value_type& body_;
    bool done_ = false;
  };
};

// Ends of a stream that are part of normal life, not faults worth a log line.
inline bool IsExpectedDisconnect(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
         ec == beast::error::timeout || ec == asio::error::operation_aborted ||
         ec == asio::error::connection_reset || ec == asio::ssl::error::stream_truncated;
}

template <typename Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  static constexpr bool kSecure = !std::is_same_v<Stream, beast::tcp_stream>;

  Connection(std::shared_ptr<HostContext> host, Stream stream, std::string remote_address)
      : host_(std::move(host)),
        stream_(std::move(stream)),
        remote_address_(std::move(remote_address)) {}

  ~Connection() {
    Answered();
    Counter().fetch_sub(1);
  }

  std::atomic<size_t>& Counter() {
    return kSecure ? host_->secure_connections : host_->plain_connections;
  }

  void Start() {
    if constexpr (kSecure) {
      Lowest().expires_after(host_->options.read_timeout);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) return self->Close();
                                self->ReadHead();
                              });
    } else {
      ReadHead();
    }
  }

 private:
  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

  void ReadHead() {
    parser_.emplace();
    // OnHead sets the limit of the request's kind; until then a declared length must not trip
    // the parser's own 1 MB default, which turned large uploads into 400.
    parser_->body_limit(std::numeric_limits<uint64_t>::max());
    parser_->header_limit(
        static_cast<uint32_t>(std::min<size_t>(host_->options.max_header_bytes, UINT32_MAX)));
    Lowest().expires_after(first_request_ ? host_->options.read_timeout
                                          : host_->options.keep_alive_timeout);
    first_request_ = false;
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
  }

  void OnHead(beast::error_code ec) {
    if (ec == bhttp::error::header_limit) return Fail(431);
    if (ec) return IsExpectedDisconnect(ec) ? Close() : Fail(400);
    const auto& head = parser_->get();
    if (head.target().size() > host_->options.max_url_length) return Fail(414);

    request_ = Request();
    request_.method = std::string(head.method_string());
    request_.target = std::string(head.target());
    for (const auto& field : head)
      request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request_.remote_address = remote_address_;
    request_.secure = kSecure;

    uint64_t limit = host_->options.is_upload && host_->options.is_upload(request_)
                         ? host_->options.max_upload_bytes
                         : host_->options.max_body_bytes;
    // A declared length over the limit is refused before a byte of the body is read.
    if (auto length = parser_->content_length(); length && *length > limit) return Fail(413);
    parser_->body_limit(limit);

    Lowest().expires_after(host_->options.read_timeout);
    if (beast::iequals(head[bhttp::field::expect], "100-continue") && !parser_->is_done()) {
      auto go_on = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_,
                                                                        head.version());
      bhttp::async_write(stream_, *go_on,
                         [self = this->shared_from_this(), go_on](beast::error_code ec, size_t) {
                           if (ec) return self->Close();
                           self->ReadBody();
                         });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    bhttp::async_read(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnBody(ec); });
  }

  void OnBody(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) return Fail(413);
    if (ec) return IsExpectedDisconnect(ec) ? Close() : Fail(400);
    auto message = parser_->release();
    request_.body = std::move(message.body());
    keep_alive_ = message.keep_alive();
    version_ = message.version();
    head_only_ = message.method() == bhttp::verb::head;
    // No deadline while the application works; the write deadline starts with the answer.
    Lowest().expires_never();
    host_->in_flight.fetch_add(1);
    answering_ = true;
    asio::post(*host_->workers, [self = this->shared_from_this()]() {
      Response response;
      {
        BatonHolder hold;
        Route(self->host_->routes, self->request_, response);
      }
      asio::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
        self->Write(std::move(response), !self->keep_alive_);
      });
    });
  }

  void Write(Response response, bool close) {
    auto message = std::make_shared<bhttp::response<PiecesBody>>();
    message->version(version_);
    message->result(static_cast<unsigned>(response.status));
    for (const auto& [name, value] : response.headers) {
      // A line break in a header would let text end the head early.
      if (name.find_first_of("\r\n") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos)
        continue;
      message->insert(name, value);
    }
    message->body().text = std::move(response.body);
    message->body().pieces = std::move(response.shared_body);
    message->keep_alive(!close);
    message->prepare_payload();
    if (head_only_) message->body() = {};  // Content-Length stays that of the full answer
    Lowest().expires_after(host_->options.write_timeout);
    bhttp::async_write(
        stream_, *message,
        [self = this->shared_from_this(), message, close](beast::error_code ec, size_t) {
          self->Answered();  // else a kept-alive connection holds a graceful stop to its end
          if (ec || close) return self->Close(/*drain=*/!ec);
          self->ReadHead();
        });
  }

  // Ends the count of a request that reached the application.
  void Answered() {
    if (answering_) {
      answering_ = false;
      host_->in_flight.fetch_sub(1);
    }
  }

  // Answers a request that cannot be served with a status page and ends the connection.
  void Fail(int status) {
    if (version_ == 0) version_ = 11;
    head_only_ = false;
    Write(StatusResponse(status), /*close=*/true);
  }

  // Ends the connection. With `drain`, the unread rest of a refused request is read and dropped
  // for a moment first, so that closing does not reset the connection before the client has
  // read the answer.
  void Close(bool drain = false) {
    beast::error_code ignored;
    if constexpr (kSecure) {
      Lowest().expires_after(std::chrono::seconds(2));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
        beast::error_code ignored;
        self->Lowest().socket().close(ignored);
      });
      (void)drain;
    } else {
      Lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      if (!drain) {
        Lowest().socket().close(ignored);
        return;
      }
      Lowest().expires_after(std::chrono::seconds(2));
      Drain();
    }
  }

  void Drain() {
    scratch_.resize(16 * 1024);
    Lowest().async_read_some(asio::buffer(scratch_),
                             [self = this->shared_from_this()](beast::error_code ec, size_t n) {
                               self->drained_ += n;
                               if (ec || self->drained_ > kMaxDrainBytes) {
                                 beast::error_code ignored;
                                 self->Lowest().socket().close(ignored);
                                 return;
                               }
                               self->Drain();
                             });
  }

  static constexpr size_t kMaxDrainBytes = 8 * 1024 * 1024;

  std::shared_ptr<HostContext> host_;
  Stream stream_;
  const std::string remote_address_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Request request_;
  unsigned version_ = 0;
  bool keep_alive_ = false;
  bool head_only_ = false;
  bool first_request_ = true;
  bool answering_ = false;  // counted in host_->in_flight
  std::string scratch_;
  size_t drained_ = 0;
};

}  // namespace tolvane::http::internal

#endif  // TOLVANE_PLATFORM_HTTP_INTERNAL_CONNECTION_H_
