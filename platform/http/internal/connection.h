// One client connection of the web host, plain or TLS, on one I/O lane (io_lanes.h): reads
// requests and writes each answer back on the connection's strand. A request is served in one of
// these ways, tried in this order:
//  - without the baton, on the lane (a login: Routes::free_url_handler);
//  - holding the baton shared, on the lane, when it can be taken at once (a read the application
//    offers to take shared: Routes::wants_shared);
//  - holding the baton whole, on the lane, when nobody holds or waits for it (RouteHere), unless
//    it may work on files (Routes::works_on_files);
//  - on a worker otherwise: without the baton, then shared, then whole, as above but waiting,
//    and the answer posted back to the strand;
//  - a streamed body: an upload whose head the application accepted (check_head, on a worker)
//    streams into a sink; its pieces are written, finished and let go of on a worker, which
//    then routes the request there. Lane threads never block.
//
// While it waits for a head or a body, or its client takes nothing of an answer, the connection
// may be closed to make room (slot_table.h). A body read into memory is charged to the host's
// budget as it grows (BodyCharge), to the account its head or its connection showed valid
// credentials of, or else to its network's strangers; one that does not fit gets 503.
// Only the connection's strand touches its stream; workers post finished responses back to it.
#ifndef TOLVANE_PLATFORM_HTTP_INTERNAL_CONNECTION_H_
#define TOLVANE_PLATFORM_HTTP_INTERNAL_CONNECTION_H_

#include <poll.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/http/internal/body_budget.h"
#include "platform/http/internal/io_lanes.h"
#include "platform/http/internal/request_reader.h"
#include "platform/http/internal/slot_table.h"
#include "platform/http/router.h"
#include "platform/http/web_host_options.h"
#include "platform/limits/network_prefix.h"
#include "platform/threads/baton.h"
#include "platform/threads/mutex.h"

namespace tolvane::http::internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// What every connection shares with its host. Immutable after construction except the request
// count, the bodies' memory and the failure reports.
struct HostContext {
  WebHostOptions options;
  Routes routes;
  // The worker pool's queue (worker_pool.h); owned by the host, which outlives every request.
  asio::io_context* workers = nullptr;
  // Requests read and not yet answered; a graceful stop waits for them.
  std::atomic<int> in_flight{0};
  // Set when the host stops and its grace is over: requests still running are abandoned.
  std::atomic<bool> abandon_requests{false};

  // Passes an unexpected failure to options.on_failure, at most one a second.
  void ReportFailure(std::string_view operation, const beast::error_code& ec);

  // Request bodies held in memory (WebHostOptions::max_body_memory); set with the options.
  std::optional<BodyBudget> bodies;
  // A body of megabytes comes from the allocator's heaps (sysinfo/allocator.h) and, freed, stays
  // there: bodies refused one after another left 15-25 MiB more resident. Hands what freed
  // memory the heaps hold back to the system, on a worker, at most ten times a second.
  void ReturnFreeMemorySoon();
  static constexpr uint64_t kReturnAfterBodyBytes = 1024 * 1024;

 private:
  std::atomic<int64_t> next_return_{0};  // steady clock ticks
  Mutex mu_;
  std::chrono::steady_clock::time_point last_report_ GUARDED_BY(mu_){};
  size_t unreported_ GUARDED_BY(mu_) = 0;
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
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::ssl::error::stream_truncated;
}

// Whether the peer of a connected socket has closed its side (or the connection broke), from
// what the kernel knows now, without reading: an answer would reach no one.
inline bool PeerHasClosed(int fd) {
  pollfd watch{fd, POLLRDHUP, 0};
  return ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// What one request's body held in memory costs the host's budget, charged to whom the body
// belongs (body_budget.h); given back when the request is forgotten. Only its connection's
// thread (or the worker it handed the request to) uses it.
class BodyCharge {
 public:
  BodyCharge() = default;
  BodyCharge(const BodyCharge&) = delete;
  BodyCharge& operator=(const BodyCharge&) = delete;
  ~BodyCharge() { Release(); }

  // Starts a body's charge to `principal`.
  void Begin(HostContext* host, BodyBudget::Principal principal) {
    Release();
    host_ = host;
    principal_ = std::move(principal);
  }
  // Raises the charge to `bytes`: false, with nothing charged, when the budget cannot take it
  // (the first kUnchargedBodyBytes always pass).
  bool RaiseTo(uint64_t bytes) {
    if (host_ == nullptr || bytes <= bytes_) return true;
    if (!host_->bodies->Take(principal_, bytes - bytes_, bytes <= kUnchargedBodyBytes))
      return false;
    bytes_ = bytes;
    return true;
  }
  // Call once the body's memory is freed.
  void Release() {
    if (host_ == nullptr || bytes_ == 0) return;
    host_->bodies->Give(principal_, bytes_);
    if (bytes_ >= HostContext::kReturnAfterBodyBytes) host_->ReturnFreeMemorySoon();
    bytes_ = 0;
  }

 private:
  HostContext* host_ = nullptr;
  BodyBudget::Principal principal_;
  uint64_t bytes_ = 0;
};

// The origin-form of an absolute-form target ("http://host:8080/api?x" gives "/api?x"); other
// targets as they are.
inline std::string OriginForm(std::string_view target) {
  const size_t scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0 || target.front() == '/')
    return std::string(target);
  for (char c : target.substr(0, scheme_end))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::string(target);
  const std::string_view rest = target.substr(scheme_end + 3);
  const size_t path = rest.find_first_of("/?");
  if (path == std::string_view::npos) return "/";
  if (rest[path] == '?') return "/" + std::string(rest.substr(path));
  return std::string(rest.substr(path));
}

template <typename Stream>
class Connection final : public std::enable_shared_from_this<Connection<Stream>>,
                         public SlotTable::Holder {
 public:
  static constexpr bool kSecure = !std::is_same_v<Stream, beast::tcp_stream>;

  Connection(std::shared_ptr<HostContext> host, std::shared_ptr<SlotTable> slots, Stream stream,
             std::string remote_address)
      : host_(std::move(host)),
        slots_(std::move(slots)),
        stream_(std::move(stream)),
        remote_address_(std::move(remote_address)),
        network_(limits::NetworkPrefix(remote_address_)) {}

  ~Connection() {
    Answered();
    ReleaseRequest();
    if (slot_) slots_->Release(*slot_);
  }

  auto executor() { return stream_.get_executor(); }

  // Takes the connection's slot in its listener's table; false when it has none.
  bool TakeSlot() {
    slot_ = slots_->Take(remote_address_, this->weak_from_this());
    return slot_ != nullptr;
  }

  // The slot table makes room: the connection closes on its own strand. It was waiting, so
  // nothing of a request is lost.
  void Evict() override {
    asio::post(executor(), [self = this->shared_from_this()] {
      beast::error_code ignored;
      self->Lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      self->Lowest().close();
    });
  }

  void Start() {
    if constexpr (kSecure) {
      // The handshake counts towards the first head's time.
      head_deadline_ = std::chrono::steady_clock::now() + HeadTime();
      Lowest().expires_at(head_deadline_);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) {
                                  if (!IsExpectedDisconnect(ec))
                                    self->host_->ReportFailure("handshake", ec);
                                  return self->Close();
                                }
                                self->ReadHead();
                              });
    } else {
      ReadHead();
    }
  }

 private:
  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

  // The head's time: its own limit, never more than the whole request's.
  std::chrono::steady_clock::duration HeadTime() const {
    return std::min<std::chrono::steady_clock::duration>(host_->options.header_timeout,
                                                         host_->options.read_timeout);
  }

  void ReadHead() {
    slot_->Waiting();
    parser_.emplace();
    reader_.Begin(*parser_);  // OnHead sets the body limit of the request's kind
    if (first_request_) {
      // The first head must be complete within the head time of the connection's start.
      first_request_ = false;
      if (!kSecure) head_deadline_ = std::chrono::steady_clock::now() + HeadTime();
      return ReadHeadBytes();
    }
    if (buffer_.size() > 0) {
      // A pipelined request has begun already.
      head_deadline_ = std::chrono::steady_clock::now() + HeadTime();
      return ReadHeadBytes();
    }
    // A kept-alive connection may idle for the keep-alive time; once its next request begins,
    // the head has the head time.
    Lowest().expires_after(host_->options.keep_alive_timeout);
    stream_.async_read_some(buffer_.prepare(kFirstRead), [self = this->shared_from_this()](
                                                             beast::error_code ec, size_t n) {
      self->buffer_.commit(n);
      if (ec) return self->ReadFailed(ec);
      self->head_deadline_ = std::chrono::steady_clock::now() + self->HeadTime();
      self->ReadHeadBytes();
    });
  }

  // Reads the head: the bytes already read first, then as they come. A head already whole in
  // what was read (a kept-alive client's request arrives in one piece) is parsed here, without a
  // round through the scheduler.
  void ReadHeadBytes() {
    switch (reader_.ReadHead(*parser_, buffer_)) {
      case RequestReader::Step::kRefused:
        return Fail(reader_.refusal());
      case RequestReader::Step::kDone:
        return OnHead();
      default:
        break;
    }
    Lowest().expires_at(head_deadline_);
    stream_.async_read_some(
        buffer_.prepare(kFirstRead),
        [self = this->shared_from_this()](beast::error_code ec, size_t n) {
          self->buffer_.commit(n);
          if (ec) return self->ReadFailed(ec);
          self->ReadHeadBytes();
        });
  }

  // Read errors of the socket (the reader answers a client's malformed request): unexpected
  // ones are reported.
  void ReadFailed(const beast::error_code& ec) {
    if (IsExpectedDisconnect(ec)) return Close();
    host_->ReportFailure("read", ec);
    Close();
  }

  void OnHead() {
    if (!slot_->Busy()) return Close();  // evicted while the head arrived
    const auto& head = parser_->get();
    version_ = head.version();
    if (const int refusal = HeadRefusal(head, host_->options.max_url_length)) return Fail(refusal);

    request_ = Request();
    request_.method = std::string(head.method_string());
    request_.target = OriginForm({head.target().data(), head.target().size()});
    for (const auto& field : head)
      request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request_.remote_address = remote_address_;
    request_.secure = kSecure;

    bool upload = host_->options.is_upload && host_->options.is_upload(request_);
    uint64_t limit = upload ? host_->options.max_upload_bytes : host_->options.max_body_bytes;
    // A request whose kind takes no body is allowed a few stray bytes, not a body's memory.
    if (!upload && host_->options.takes_body && !host_->options.takes_body(request_))
      limit = std::min(limit, kMaxUnwantedBodyBytes);
    // A declared length over the limit is refused before a byte of the body is read.
    if (auto length = parser_->content_length(); length && *length > limit) return Fail(413);
    parser_->body_limit(limit);

    // No deadline while the application looks at the head.
    Lowest().expires_never();
    if (upload && host_->options.check_head) return CheckHead();
    // A body that may outgrow what every body is let in is charged to the account that the
    // head's credentials name (checked without the baton, as a login is), not to the strangers
    // of its network. An upload's head is checked by the application instead.
    const auto length = parser_->content_length();
    if (!account_ && host_->options.credentials_of && !parser_->is_done() &&
        (!length || *length > kUnchargedBodyBytes))
      return CheckCredentials();
    StartBody();
  }

  // The check reads the accounts and may hash a password: on a worker, never on an I/O lane.
  // The strand starts nothing on this connection meanwhile, as for CheckHead.
  void CheckCredentials() {
    asio::post(*host_->workers, [self = this->shared_from_this()]() {
      std::optional<HeadCredentials> shown;
      try {
        shown = self->host_->options.credentials_of(self->request_);
      } catch (...) {
        // Unchecked: the body stays a stranger's, and the request's own check answers.
      }
      asio::post(self->stream_.get_executor(), [self, shown = std::move(shown)]() {
        if (shown) self->MarkKnown(shown->account, shown->administrator);
        self->StartBody();
      });
    });
  }

  // Lets the application decide from the head whether it wants the body.
  void CheckHead() {
    asio::post(*host_->workers, [self = this->shared_from_this()]() {
      HeadDecision decision;
      try {
        BatonHolder hold;
        decision = self->host_->options.check_head(self->request_);
      } catch (...) {
        decision.refuse = StatusResponse(500);
      }
      asio::post(self->stream_.get_executor(), [self, decision = std::move(decision)]() mutable {
        if (decision.refuse) {
          self->head_only_ = false;
          return self->Write(std::move(*decision.refuse), /*close=*/true);
        }
        if (decision.authenticated) self->MarkKnown(decision.account, decision.administrator);
        self->request_.body_sink = std::move(decision.sink);
        self->StartBody();
      });
    });
  }

  void StartBody() {
    // While the body arrives the connection may be closed to make room, unless its client has
    // shown valid credentials and keeps up the minimum rate.
    slot_->ReadingBody(known_);
    charge_.Begin(host_.get(), account_ ? BodyBudget::Principal{true, *account_}
                                        : BodyBudget::Principal{false, network_});
    body_filled_ = 0;
    chunk_filled_ = 0;
    Lowest().expires_after(host_->options.read_timeout);
    const auto& head = parser_->get();
    if (beast::iequals(head[bhttp::field::expect], "100-continue") && !parser_->is_done()) {
      auto go_on = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_,
                                                                        head.version());
      bhttp::async_write(stream_, *go_on,
                         [self = this->shared_from_this(), go_on](beast::error_code ec, size_t) {
                           if (ec) {
                             if (!IsExpectedDisconnect(ec)) self->host_->ReportFailure("write", ec);
                             return self->Close();
                           }
                           self->ReadBody();
                         });
      return;
    }
    ReadBody();
  }

  // Reads the body: into Request::body, charged to the host's memory budget as it grows, or
  // through one fixed piece of memory into the sink. Each read's bytes count towards the
  // connection's pace as they arrive, however slowly.
  void ReadBody() {
    if (parser_->is_done()) return OnBody();
    auto& body = parser_->get().body();
    const auto left = parser_->content_length_remaining();
    if (request_.body_sink) {
      if (chunk_.empty()) chunk_.resize(kChunkBytes);
      // The parser reads what the buffer has room for, at least 512 bytes: without room, a
      // large body came in 512 bytes (and a trip through the reactor) at a time.
      if (!left || *left > kFirstRead) buffer_.reserve(kChunkBytes);
      body.data = chunk_.data() + chunk_filled_;
      body.size = chunk_.size() - chunk_filled_;
    } else {
      if (body_filled_ == request_.body.size() && !GrowBody(left)) return Fail(503);
      body.data = request_.body.data() + body_filled_;
      body.size = request_.body.size() - body_filled_;
    }
    body.more = true;
    ParseBody();
  }

  // Parses the body's bytes already read; reads more when they are not enough.
  void ParseBody() {
    size_t used = 0;
    switch (reader_.ReadBody(*parser_, buffer_, used)) {
      case RequestReader::Step::kRefused:
        return Fail(reader_.refusal());
      case RequestReader::Step::kMore:
        break;
      default:
        return OnBodyBytes(used);
    }
    // What the buffer has room for, at least 512 bytes and at most 64 KiB at a time.
    const size_t size = std::clamp<size_t>(buffer_.capacity() - buffer_.size(), 512, 64 * 1024);
    stream_.async_read_some(buffer_.prepare(size), [self = this->shared_from_this()](
                                                       beast::error_code ec, size_t n) {
      self->buffer_.commit(n);
      // A body cut short: the client may still wait for the answer on its half-open connection.
      if (ec == asio::error::eof) return self->Fail(400);
      if (ec) return self->ReadFailed(ec);
      self->ParseBody();
    });
  }

  // Makes room for the next piece of an in-memory body, charged before it is taken; false when
  // the budget cannot take it.
  bool GrowBody(const boost::optional<uint64_t>& left) {
    const uint64_t expected = left.value_or(kPieceBytes);
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(expected, kPieceBytes));
    const size_t wanted = body_filled_ + std::max<size_t>(piece, 1);
    if (wanted > request_.body.capacity()) {
      // What the string will hold: it grows by doubling.
      const size_t capacity = std::max(wanted, 2 * request_.body.capacity());
      if (!charge_.RaiseTo(capacity)) return false;
      request_.body.reserve(capacity);
      charge_.RaiseTo(request_.body.capacity());
    }
    request_.body.resize(wanted);
    if (expected > kFirstRead) buffer_.reserve(piece);
    return true;
  }

  void OnBodyBytes(size_t read) {
    slot_->BodyRead(read);
    const size_t room = parser_->get().body().size;
    if (!request_.body_sink) {
      body_filled_ = request_.body.size() - room;
      if (parser_->is_done()) request_.body.resize(body_filled_);
      return ReadBody();
    }
    chunk_filled_ = chunk_.size() - room;
    if (chunk_filled_ > 0 && (room == 0 || parser_->is_done())) {
      std::string_view piece(chunk_.data(), chunk_filled_);
      chunk_filled_ = 0;
      return WriteToSink(piece);
    }
    ReadBody();
  }

  // Hands a piece of the body to the sink on a worker (file I/O), then reads on. The strand
  // starts nothing on this connection meanwhile, so the piece's memory stays as it is.
  void WriteToSink(std::string_view piece) {
    asio::post(*host_->workers, [self = this->shared_from_this(), piece] {
      bool written = self->request_.body_sink->Write(piece);
      asio::post(self->executor(), [self, written] {
        if (!written) return self->Fail(500);
        self->ReadBody();
      });
    });
  }

  void OnBody() {
    if (!slot_->Busy()) return Close();  // evicted while the body arrived
    if (!request_.body_sink) request_.body.resize(body_filled_);
    keep_alive_ = parser_->get().keep_alive();
    head_only_ = parser_->get().method() == bhttp::verb::head;
    parser_.reset();
    std::vector<char>().swap(chunk_);
    if (buffer_.capacity() > kFirstRead) buffer_.shrink_to_fit();
    // No deadline while the application works; the write deadline starts with the answer.
    Lowest().expires_never();
    host_->in_flight.fetch_add(1);
    answering_ = true;
    // The socket stays open while the request runs (the routing holds this connection).
    request_.abandoned = [host = host_.get(), fd = Lowest().socket().native_handle()] {
      return host->abandon_requests.load() || PeerHasClosed(fd);
    };
    // A request with a sink goes to a worker, which finishes and lets go of the sink there. So
    // does an "api" request with a body that the application takes without the baton (a change
    // it writes to a file), and one that may work on files: on the lane it would hold up the
    // lane's other sockets.
    if (!request_.body_sink && (request_.body.empty() || !OfferShared(host_->routes, request_)) &&
        !WorksOnFiles(host_->routes, request_)) {
      if (std::optional<Response> response = RouteHere()) {
        ForgetBody();
        return Write(std::move(*response), !keep_alive_);
      }
    }
    asio::post(*host_->workers, [self = this->shared_from_this()]() {
      Response response;
      const bool finished = !self->request_.body_sink || self->request_.body_sink->Finish();
      bool answered = !finished;
      if (!finished) response = StatusResponse(500);
      if (!answered && OfferShared(self->host_->routes, self->request_)) {
        answered = RouteFree(self->host_->routes, self->request_, response);
        if (!answered) {
          SharedBatonHolder hold;
          answered = RouteShared(self->host_->routes, self->request_, response);
        }
      }
      if (!answered) {
        BatonHolder hold;
        Route(self->host_->routes, self->request_, response);
      }
      // The request's memory and its sink are done with.
      self->ForgetBody();
      asio::post(self->stream_.get_executor(),
                 [self, response = std::move(response), finished]() mutable {
                   self->Write(std::move(response), !finished || !self->keep_alive_);
                 });
    });
  }

  // Answers the request on this lane's own thread (two thread hand-overs less) when nobody holds
  // or waits for the baton; nothing when the request must go to a worker. The lane's standby
  // thread serves its other sockets should the request take long.
  std::optional<Response> RouteHere() {
    IoLane* lane = IoLane::Current();
    // A read or a login is answered where it is, also on a standby thread that covers for its
    // lane: it takes microseconds and waits for no baton (the handlers only try for one).
    if (OfferShared(host_->routes, request_)) {
      std::optional<IoLane::OwnRequest> own;
      if (lane != nullptr) own.emplace(*lane);
      std::optional<Response> response(std::in_place);
      if (RouteFree(host_->routes, request_, *response)) return response;
      if (baton.TryAcquireShared()) {
        bool answered = RouteShared(host_->routes, request_, *response);
        baton.ReleaseShared();
        if (answered) return response;
      }
    }
    // No spin for a baton held by another: waiting up to 20 us for it before handing the
    // request to a worker moved no figure of bench/compare beyond its spread (library_colors at
    // 1 and 8 clients, get_color, readers beside a writer; bench/README.md).
    if (lane == nullptr || !baton.TryAcquire()) return std::nullopt;
    IoLane::OwnRequest own(*lane);
    struct BatonReturn {
      ~BatonReturn() RELEASE(baton) { baton.Release(); }
    } held;
    std::optional<Response> response(std::in_place);
    Route(host_->routes, request_, *response);
    return response;
  }

  void Write(Response response, bool close) {
    if (response.authenticated) MarkKnown(response.account, response.administrator);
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
    // A client that takes its answer below the minimum rate may be closed to make room.
    slot_->Writing();
    // Made before the message is moved: the order in which a call's arguments are evaluated is
    // unspecified.
    auto serializer = std::make_shared<bhttp::serializer<false, PiecesBody>>(*message);
    WriteSome(std::move(message), std::move(serializer), close);
  }

  // Writes the answer a piece at a time, counting what the client takes as it goes.
  void WriteSome(std::shared_ptr<bhttp::response<PiecesBody>> message,
                 std::shared_ptr<bhttp::serializer<false, PiecesBody>> serializer, bool close) {
    auto& piece = *serializer;
    bhttp::async_write_some(
        stream_, piece,
        [self = this->shared_from_this(), message = std::move(message),
         serializer = std::move(serializer), close](beast::error_code ec, size_t n) mutable {
          if (!ec && !serializer->is_done()) {
            if (n > 0) self->slot_->Writing();  // the client takes what it is sent
            return self->WriteSome(std::move(message), std::move(serializer), close);
          }
          self->Answered();  // else a kept-alive connection holds a graceful stop to its end
          if (ec && !IsExpectedDisconnect(ec)) self->host_->ReportFailure("write", ec);
          if (ec || close) return self->Close(/*drain=*/!ec);
          if (!self->slot_->Busy()) return self->Close();  // closed to make room meanwhile
          self->ReadHead();
        });
  }

  // Forgets the request. A sink is let go of on a worker: an unfinished upload's file is removed
  // and its folder synced there.
  void ReleaseRequest() {
    if (request_.body_sink && host_->workers != nullptr)
      asio::post(*host_->workers,
                 [sink = std::move(request_.body_sink)]() mutable { sink.reset(); });
    ForgetBody();
  }

  // Frees the request and its body's memory, and gives back its charge. Assigning an empty
  // request kept the body's capacity (a string assigned a short one keeps its memory): a kept
  // connection held the last body it read, uncharged, while it lived.
  void ForgetBody() {
    (void)std::exchange(request_, Request());
    charge_.Release();
  }

  // The connection's client has shown valid credentials of `account`: its bodies are that
  // account's, and it is known, unless the account holds its share of the slots already.
  void MarkKnown(const std::string& account, bool administrator) {
    if (!account_) account_ = account;
    if (known_) return;
    known_ = slots_->Known(*slot_, account, administrator);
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
    ReleaseRequest();  // a sink's unfinished file goes
    Write(StatusResponse(status), /*close=*/true);
  }

  // Ends the connection. With `drain`, the unread rest of a refused request is read and dropped
  // for a moment first, so that closing does not reset the connection before the client has
  // read the answer.
  void Close(bool drain = false) {
    slot_->Waiting();  // a closing connection may make room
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
  // The piece of a body read at a time, whatever the body's size.
  static constexpr size_t kChunkBytes = 64 * 1024;
  // What a kept-alive connection reads while it waits for its next request.
  static constexpr size_t kFirstRead = 4 * 1024;
  // The most an in-memory body grows by at a time, and the read buffer it is read through.
  static constexpr size_t kPieceBytes = 16 * 1024;

  std::shared_ptr<HostContext> host_;
  std::shared_ptr<SlotTable> slots_;
  std::shared_ptr<SlotTable::Slot> slot_;
  Stream stream_;
  const std::string remote_address_;
  const std::string network_;  // of remote_address_
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
  std::vector<char> chunk_;
  size_t chunk_filled_ = 0;  // of chunk_, not yet handed to the sink
  size_t body_filled_ = 0;   // of request_.body, which may hold room for more
  BodyCharge charge_;        // request_.body's memory
  RequestReader reader_{host_->options.max_header_bytes};
  std::chrono::steady_clock::time_point head_deadline_;
  Request request_;
  unsigned version_ = 0;
  bool keep_alive_ = false;
  bool head_only_ = false;
  bool first_request_ = true;
  bool answering_ = false;  // counted in host_->in_flight
  bool known_ = false;      // its client has shown valid credentials, and the slot counts it
  std::optional<std::string> account_;  // whose credentials its client has shown
  std::string scratch_;
  size_t drained_ = 0;
};

}  // namespace tolvane::http::internal

#endif  // TOLVANE_PLATFORM_HTTP_INTERNAL_CONNECTION_H_
