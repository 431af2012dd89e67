// Transport tests over loopback sockets: limits, time-outs, keep-alive, HTTPS and the run of a
// WebApplication. Routing itself is tested in-process in router_test.cpp.
#include "platform/http/web_host.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/http/internal/io_lanes.h"
#include "platform/http/web_application.h"
#include "platform/threads/baton.h"

namespace tolvane::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

WebHostOptions LoopbackOptions() {
  WebHostOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  // Two I/O threads: one may answer requests itself while the baton is free, as in production.
  options.io_threads = 2;
  options.worker_threads = 2;
  return options;
}

// Echoes the method, path and body size; marks requests held by the baton.
Routes EchoRoutes(std::atomic<bool>* held = nullptr) {
  Routes routes;
  routes.fallback = [held](const Request& request, Response& response) {
    if (held) *held = Baton::Global().HeldByCurrentThread();
    response.SetHeader("Content-Type", "text/plain");
    response.body = request.method + " " + std::string(request.Path()) + " " +
                    std::to_string(request.body.size());
  };
  return routes;
}

struct Reply {
  int status = 0;
  std::string body;
  bool closed = false;  // the server ended the connection without an answer
};

// Sends raw bytes and reads one answer; with `before`, on a connection that has had that request
// answered first.
Reply Exchange(uint16_t port, const std::string& raw, const std::string& before = "") {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  beast::flat_buffer buffer;
  beast::error_code ec;
  if (!before.empty()) {
    asio::write(socket, asio::buffer(before));
    bhttp::response<bhttp::string_body> first;
    bhttp::read(socket, buffer, first, ec);
    if (ec || first.result_int() != 200) return {0, "", true};
  }
  asio::write(socket, asio::buffer(raw));
  bhttp::response<bhttp::string_body> response;
  bhttp::read(socket, buffer, response, ec);
  if (ec) return {0, "", true};
  return {static_cast<int>(response.result_int()), response.body(), false};
}

std::string Post(const std::string& target, const std::string& body,
                 const std::string& extra = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(WebHost, AnswersEveryMethodWithItsBodyUnderTheBaton) {
  std::atomic<bool> held{false};
  WebHost host(LoopbackOptions(), EchoRoutes(&held));
  ASSERT_TRUE(host.Start().ok);
  ASSERT_NE(host.http_port(), 0);
  EXPECT_EQ(host.https_port(), 0);  // no certificate, no HTTPS
  EXPECT_EQ(Exchange(host.http_port(), Post("/x", "hello")).body, "POST /x 5");
  EXPECT_TRUE(held);
  std::string get_with_body = "GET /y HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc";
  EXPECT_EQ(Exchange(host.http_port(), get_with_body).body, "GET /y 3");
}

// A body the host did not build goes out byte for byte: its shared pieces after its own text,
// neither escaped nor checked as UTF-8; a HEAD answer keeps the full Content-Length.
TEST(WebHost, SendsSharedBodyPiecesAsTheyAre) {
  const auto shared = std::make_shared<const std::string>("\"\xFF\x00\xC3\\ \r\n", 9);
  const auto tail = std::make_shared<const std::string>("}");
  Routes routes;
  routes.fallback = [&](const Request&, Response& response) {
    response.body = "{\"x\":";
    response.shared_body = {shared, std::make_shared<const std::string>(), tail};
  };
  WebHost host(LoopbackOptions(), routes);
  ASSERT_TRUE(host.Start().ok);
  const std::string expected = "{\"x\":" + *shared + "}";
  Reply reply = Exchange(host.http_port(), Post("/p", ""));
  EXPECT_EQ(reply.body, expected);

  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), host.http_port()});
  asio::write(socket, asio::buffer(std::string("HEAD /p HTTP/1.1\r\nHost: x\r\n\r\n")));
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::empty_body> head;
  head.skip(true);
  bhttp::read(socket, buffer, head);
  EXPECT_EQ(head.get()[bhttp::field::content_length], std::to_string(expected.size()));
  // The next answer on the connection starts right after the head: no body bytes were sent.
  asio::write(socket, asio::buffer(Post("/p", "")));
  bhttp::response<bhttp::string_body> next;
  bhttp::read(socket, buffer, next);
  EXPECT_EQ(next.body(), expected);
}

TEST(WebHost, KeepsTheConnectionForSeveralRequests) {
  WebHost host(LoopbackOptions(), EchoRoutes());
  ASSERT_TRUE(host.Start().ok);
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), host.http_port()});
  beast::flat_buffer buffer;
  for (std::string body : {"a", "bb", "ccc"}) {
    asio::write(socket, asio::buffer(Post("/k", body)));
    bhttp::response<bhttp::string_body> response;
    bhttp::read(socket, buffer, response);
    EXPECT_EQ(response.body(), "POST /k " + std::to_string(body.size()));
  }
  // A head that arrives in two pieces: the first is read alone, the rest waited for.
  asio::write(socket, asio::buffer(std::string("POST /k HTTP/1.1\r\nHo")));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  asio::write(socket, asio::buffer(std::string("st: x\r\nContent-Length: 1\r\n\r\nd")));
  bhttp::response<bhttp::string_body> split;
  bhttp::read(socket, buffer, split);
  EXPECT_EQ(split.body(), "POST /k 1");
}

// Requests that wait, without the baton, for a later request: whichever thread runs them, the
// later one is read, even on an I/O thread that one of them holds.
TEST(WebHost, RequestsThatWaitForALaterOneDoNotStopTheHostReadingIt) {
  for (int io_threads : {2, 3}) {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    Routes routes;
    routes.fallback = [&](const Request& request, Response& response) {
      if (request.Path() == "/release") {
        std::lock_guard lock(mu);
        released = true;
        cv.notify_all();
      } else {
        BatonReleaser release;
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
      }
      response.body = std::string(request.Path()) + (released ? " released" : " timed out");
    };
    WebHostOptions options = LoopbackOptions();
    options.io_threads = io_threads;
    options.worker_threads = 4;
    WebHost host(options, routes);
    ASSERT_TRUE(host.Start().ok);
    std::vector<std::thread> waiters;
    std::vector<std::string> bodies(io_threads);
    for (int i = 0; i < io_threads; ++i) {
      waiters.emplace_back(
          [&, i] { bodies[i] = Exchange(host.http_port(), Post("/wait", "")).body; });
    }
    // The waiters' requests arrive first (or not: the release must be read either way).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Exchange(host.http_port(), Post("/release", "")).body, "/release released");
    for (auto& t : waiters) t.join();
    for (const std::string& body : bodies) EXPECT_EQ(body, "/wait released") << io_threads;
    // Every lane serves on once its long requests are over (two rounds reach each of them).
    for (int i = 0; i < 2 * io_threads; ++i)
      EXPECT_EQ(Exchange(host.http_port(), Post("/again", "")).body, "/again released");
  }
}

// A long request learns that its answer is no longer wanted: its client closed the connection,
// or the host stops and the grace is over. A client that waits is not given up.
TEST(WebHost, RequestsLearnWhenTheirAnswerIsNoLongerWanted) {
  enum class End { kClientCloses, kHostStops, kClientWaits };
  for (End end : {End::kClientCloses, End::kHostStops, End::kClientWaits}) {
    std::mutex mu;
    std::condition_variable cv;
    std::string outcome;
    bool started = false;
    Routes routes;
    routes.fallback = [&](const Request& request, Response& response) {
      {
        std::lock_guard lock(mu);
        started = true;
        cv.notify_all();
      }
      const auto limit = std::chrono::steady_clock::now() +
                         (end == End::kClientWaits ? std::chrono::milliseconds(300)
                                                   : std::chrono::milliseconds(20'000));
      std::string seen = "ran to its end";
      while (std::chrono::steady_clock::now() < limit) {
        if (request.abandoned && request.abandoned()) {
          seen = "abandoned";
          break;
        }
        BatonReleaser release;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::lock_guard lock(mu);
      outcome = seen;
      cv.notify_all();
      response.body = seen;
    };
    WebHost host(LoopbackOptions(), routes);
    ASSERT_TRUE(host.Start().ok);
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect({asio::ip::make_address("127.0.0.1"), host.http_port()});
    asio::write(socket, asio::buffer(Post("/long", "")));
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return started; });
    }
    Reply reply;
    if (end == End::kClientCloses) socket.close();
    if (end == End::kHostStops) host.Stop(std::chrono::milliseconds(100));
    if (end == End::kClientWaits) {
      bhttp::response<bhttp::string_body> response;
      beast::flat_buffer buffer;
      bhttp::read(socket, buffer, response);
      reply.body = response.body();
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !outcome.empty(); });
    EXPECT_EQ(outcome, end == End::kClientWaits ? "ran to its end" : "abandoned")
        << static_cast<int>(end);
    if (end == End::kClientWaits) {
      EXPECT_EQ(reply.body, "ran to its end");
    }
  }
}

TEST(WebHost, DropsAnswerHeadersThatCarryALineBreak) {
  // Each bad header tries to end its line early and add a header of its own.
  Routes routes;
  routes.fallback = [](const Request&, Response& response) {
    response.AddHeader("X-Good", "kept");
    response.AddHeader("X-Value-CrLf", "a\r\nX-Injected-1: 1");
    response.AddHeader("X-Value-Lf", "b\nX-Injected-2: 1");
    response.AddHeader("X-Value-Cr", "c\rX-Injected-3: 1");
    response.AddHeader("X-Name-CrLf\r\nX-Injected-4", "1");
    response.AddHeader("X-Name-Lf\nX-Injected-5", "1");
    response.AddHeader("X-Name-Cr\rX-Injected-6", "1");
    response.body = "body";
  };
  WebHost host(LoopbackOptions(), routes);
  ASSERT_TRUE(host.Start().ok);
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), host.http_port()});
  asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n"
                                               "Connection: close\r\n\r\n")));
  std::string raw;
  beast::error_code ec;
  asio::read(socket, asio::dynamic_buffer(raw), ec);  // to the end: the server closes
  const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
  EXPECT_NE(head.find("\r\nX-Good: kept"), std::string::npos) << head;
  EXPECT_EQ(head.find("X-Injected"), std::string::npos) << head;
  EXPECT_EQ(head.find("X-Value"), std::string::npos) << head;
  EXPECT_EQ(head.find("X-Name"), std::string::npos) << head;
  // The head's only bare CR or LF characters are those of its CR LF line ends.
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\r') {
      EXPECT_EQ(head[i + 1], '\n') << head;
    }
    if (head[i] == '\n') {
      EXPECT_EQ(head[i - 1], '\r') << head;
    }
  }
  EXPECT_TRUE(raw.ends_with("\r\n\r\nbody")) << raw;
}

TEST(WebHost, RefusesOversizedRequestsBeforeTheHandlerRuns) {
  std::atomic<int> calls{0};
  WebHostOptions options = LoopbackOptions();
  options.max_body_bytes = 10;
  options.max_upload_bytes = 100;
  options.max_url_length = 50;
  options.max_header_bytes = 1024;
  options.is_upload = [](const Request& head) { return head.Header("action") == "upload"; };
  Routes routes = EchoRoutes();
  auto echo = routes.fallback;
  routes.fallback = [&, echo](const Request& r, Response& w) {
    ++calls;
    echo(r, w);
  };
  WebHost host(options, routes);
  ASSERT_TRUE(host.Start().ok);
  uint16_t port = host.http_port();
  std::string eleven(11, 'x');
  std::string chunked_eleven =
      "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n" + eleven +
      "\r\n0\r\n\r\n";
  struct Case {
    std::string name;
    std::string raw;
    int status;
  } cases[] = {
      {"body at the limit", Post("/b", std::string(10, 'x')), 200},
      {"declared length over the limit", Post("/b", eleven), 413},
      {"chunked body over the limit", chunked_eleven, 413},
      {"upload within its own limit", Post("/u", std::string(100, 'x'), "action: upload\r\n"), 200},
      {"upload over its limit", Post("/u", std::string(101, 'x'), "action: upload\r\n"), 413},
      {"target too long", Post("/" + std::string(60, 'p'), ""), 414},
      {"head too large", Post("/h", "", "X-Big: " + std::string(2000, 'h') + "\r\n"), 431},
      {"not HTTP", "HELLO\r\n\r\n", 400},
      // A coding the host cannot frame leaves the body's end unknown.
      {"chunked, then identity",
       "POST /t HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n", 400},
      {"chunked twice",
       "POST /t HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n",
       400},
      {"gzip", "POST /t HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"chunked in capitals",
       "POST /t HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       200},
  };
  // Each case as a connection's first request, and as the next one on a kept-alive connection,
  // whose head is parsed from what was read with it.
  int expected_calls = 0;
  for (bool kept_alive : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (kept_alive ? ", kept alive" : ""));
      EXPECT_EQ(Exchange(port, c.raw, kept_alive ? Post("/first", "") : "").status, c.status);
      expected_calls += (c.status == 200) + kept_alive;
    }
  }
  EXPECT_EQ(calls, expected_calls);
}

TEST(WebHost, UploadsLargerThanTheParsersDefaultPassWithinTheirLimit) {
  WebHostOptions options = LoopbackOptions();
  options.max_upload_bytes = 3 * 1024 * 1024;
  options.is_upload = [](const Request& head) { return head.Header("action") == "upload"; };
  WebHost host(options, EchoRoutes());
  ASSERT_TRUE(host.Start().ok);
  std::string body(2 * 1024 * 1024, 'u');
  Reply reply = Exchange(host.http_port(), Post("/u", body, "action: upload\r\n"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "POST /u " + std::to_string(body.size()));
}

// A large body is read in large pieces; what follows it on the connection (a pipelined request)
// must survive the buffer's growing and shrinking around the body.
TEST(WebHost, LargeBodyArrivesWholeWithAPipelinedRequestBehindIt) {
  Routes routes;
  routes.fallback = [](const Request& request, Response& response) {
    uint64_t sum = 0;
    for (size_t i = 0; i < request.body.size(); ++i)
      sum = sum * 31 + static_cast<unsigned char>(request.body[i]);
    response.body = std::string(request.Path()) + " " + std::to_string(request.body.size()) + " " +
                    std::to_string(sum);
  };
  WebHost host(LoopbackOptions(), routes);
  ASSERT_TRUE(host.Start().ok);
  std::string big(300 * 1000 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  auto expected = [](const std::string& path, const std::string& body) {
    uint64_t sum = 0;
    for (unsigned char c : body) sum = sum * 31 + c;
    return path + " " + std::to_string(body.size()) + " " + std::to_string(sum);
  };

  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), host.http_port()});
  asio::write(socket, asio::buffer(Post("/big", big) + Post("/small", "tail")));
  beast::flat_buffer buffer;
  for (const auto& [path, body] : {std::pair<std::string, std::string>{"/big", big},
                                   std::pair<std::string, std::string>{"/small", "tail"}}) {
    bhttp::response<bhttp::string_body> response;
    beast::error_code ec;
    bhttp::read(socket, buffer, response, ec);
    ASSERT_FALSE(ec) << path << ": " << ec.message();
    EXPECT_EQ(response.body(), expected(path, body));
  }
}

// Collects a streamed body in memory and counts the pieces, for tests.
class RecordingSink : public BodySink {
 public:
  bool Write(std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(mu);
    bytes_ += bytes;
    largest_piece = std::max(largest_piece, bytes.size());
    return true;
  }
  bool Finish() override {
    finished = true;
    return true;
  }
  std::string bytes() {
    std::lock_guard<std::mutex> lock(mu);
    return bytes_;
  }
  std::mutex mu;
  std::string bytes_;
  size_t largest_piece = 0;
  std::atomic<bool> finished{false};
};

TEST(WebHost, TheHeadDecidesWhetherTheBodyIsReadAndWhereItGoes) {
  WebHostOptions options = LoopbackOptions();
  options.is_upload = [](const Request& head) { return head.Path() == "/up"; };
  auto sink = std::make_shared<RecordingSink>();
  std::atomic<int> checks{0};
  std::atomic<bool> held{false};
  options.check_head = [&](const Request& head) {
    ++checks;
    held = Baton::Global().HeldByCurrentThread() && head.body.empty();
    HeadDecision decision;
    if (head.Header("user") == "ok") {
      decision.sink = sink;
    } else {
      Response no;
      no.status = 200;
      no.body = "denied";
      decision.refuse = no;
    }
    return decision;
  };
  Routes routes;
  std::atomic<bool> streamed{false};
  routes.fallback = [&](const Request& request, Response& response) {
    streamed = request.body_sink == sink && request.body.empty();
    response.body = "stored " + std::to_string(sink->bytes().size());
  };
  WebHost host(options, routes);
  ASSERT_TRUE(host.Start().ok);

  // Refused: answered at once, though most of the declared body never comes, and the
  // connection ends.
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), host.http_port()});
  asio::write(socket, asio::buffer("POST /up HTTP/1.1\r\nHost: x\r\nuser: no\r\n"
                                   "Content-Length: 100000000\r\n\r\nsome"));
  beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> refused;
  bhttp::read(socket, buffer, refused);
  EXPECT_EQ(refused.body(), "denied");
  EXPECT_FALSE(refused.keep_alive());
  EXPECT_EQ(sink->bytes(), "");

  // Accepted: the body streams to the sink, piece by piece, and the handler gets the sink.
  std::string body(5 * 1024 * 1024 + 7, 'b');
  for (size_t i = 0; i < body.size(); i += 4099) body[i] = char('a' + i % 26);
  Reply stored = Exchange(host.http_port(), Post("/up", body, "user: ok\r\n"));
  EXPECT_EQ(stored.body, "stored " + std::to_string(body.size()));
  EXPECT_TRUE(streamed);
  EXPECT_TRUE(sink->finished);
  EXPECT_TRUE(sink->bytes() == body);
  EXPECT_LE(sink->largest_piece, 64u * 1024);
  EXPECT_EQ(checks, 2);
  EXPECT_TRUE(held);
}

// Counts the calls of a sink, its end included, that ran on a lane's own thread.
class LaneWatchingSink : public BodySink {
 public:
  LaneWatchingSink(std::atomic<int>& on_lane, std::atomic<int>& ended)
      : on_lane_(on_lane), ended_(ended) {}
  ~LaneWatchingSink() override {
    Note();
    ++ended_;
  }
  bool Write(std::string_view) override { return Note(); }
  bool Finish() override { return Note(); }

 private:
  bool Note() {
    if (internal::IoLane::Current() != nullptr) ++on_lane_;
    return true;
  }
  std::atomic<int>& on_lane_;
  std::atomic<int>& ended_;
};

// A sink writes to a file and its end removes an unfinished one with a sync: lane threads,
// which serve many sockets, never do that work, however the request ends.
TEST(WebHost, ASinksWorkAndEndRunOffTheLanes) {
  std::atomic<int> on_lane{0}, ended{0};
  WebHostOptions options = LoopbackOptions();
  options.max_upload_bytes = 1024 * 1024;
  options.is_upload = [](const Request&) { return true; };
  options.check_head = [&](const Request&) {
    HeadDecision decision;
    decision.sink = std::make_shared<LaneWatchingSink>(on_lane, ended);
    return decision;
  };
  WebHost host(options, EchoRoutes());
  ASSERT_TRUE(host.Start().ok);
  const std::string piece(64 * 1024, 'p');
  const struct {
    const char* what;
    std::string request;
    bool disconnect;  // the client goes away before the body is complete
  } cases[] = {
      {"stored", Post("/up", std::string(300 * 1024, 'b')), false},
      {"over the limit",
       "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
           [&] {
             std::string chunks;
             for (int i = 0; i < 20; ++i) chunks += "10000\r\n" + piece + "\r\n";
             return chunks;
           }(),
       false},
      {"client gone", "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 900000\r\n\r\n" + piece,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int ended_before = ended;
    {
      asio::io_context ioc;
      tcp::socket socket(ioc);
      socket.connect({asio::ip::make_address("127.0.0.1"), host.http_port()});
      beast::error_code ec;
      asio::write(socket, asio::buffer(c.request), ec);
      if (!c.disconnect) {
        beast::flat_buffer buffer;
        bhttp::response<bhttp::string_body> response;
        bhttp::read(socket, buffer, response, ec);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    for (int i = 0; i < 500 && ended == ended_before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ended, ended_before + 1);
    EXPECT_EQ(on_lane, 0);
  }
}

// A request that may work on files is answered on a worker even when the baton is free, so
// that the lane's other sockets never wait for its syncs; others are answered on the lane.
TEST(WebHost, RequestsThatWorkOnFilesRunOffTheLanes) {
  Routes routes;
  std::atomic<int> on_lane{-1};
  routes.fallback = [&](const Request&, Response& response) {
    on_lane = internal::IoLane::Current() != nullptr;
    response.body = "ok";
  };
  routes.works_on_files = [](const Request& head) { return head.Path() == "/files"; };
  WebHost host(LoopbackOptions(), std::move(routes));
  ASSERT_TRUE(host.Start().ok);
  const struct {
    const char* path;
    int on_lane;
  } cases[] = {{"/plain", 1}, {"/files", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    on_lane = -1;
    Reply reply = Exchange(host.http_port(),
                           std::string("GET ") + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(reply.body, "ok");
    EXPECT_EQ(on_lane, c.on_lane);
  }
}

TEST(WebHost, OneAddressHoldsAtMostItsShareOfTheSlots) {
  WebHostOptions options = LoopbackOptions();
  options.max_sockets_per_address = 3;
  WebHost host(options, EchoRoutes());
  ASSERT_TRUE(host.Start().ok);
  asio::io_context ioc;
  auto endpoint = tcp::endpoint(asio::ip::make_address("127.0.0.1"), host.http_port());
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<tcp::socket>(ioc));
    idle.back()->connect(endpoint);
  }
  // The fourth from the same address is closed; another address is still served.
  EXPECT_TRUE(Exchange(host.http_port(), Post("/x", "")).closed);
  asio::io_context other_ioc;
  tcp::socket other(other_ioc);
  beast::error_code ec;
  other.open(tcp::v4());
  other.bind({asio::ip::make_address("127.0.0.2"), 0}, ec);
  if (ec) GTEST_SKIP() << "127.0.0.2 is not available";
  other.connect(endpoint);
  asio::write(other, asio::buffer(Post("/o", "")));
  beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> response;
  bhttp::read(other, buffer, response);
  EXPECT_EQ(response.body(), "POST /o 0");
  // A slot that ends is free again.
  idle.pop_back();
  std::string body;
  for (int attempt = 0; attempt < 200 && body.empty(); ++attempt) {
    body = Exchange(host.http_port(), Post("/y", "")).body;
    if (body.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(body, "POST /y 0");
}

// When every slot is taken, a connection that only waits makes room for a newcomer from an
// address holding fewer; a connection whose request is being answered does not.
TEST(WebHost, AnHttp11RequestNeedsExactlyOneHost) {
  std::atomic<int> handled{0};
  Routes routes = EchoRoutes();
  routes.fallback = [&, echo = routes.fallback](const Request& request, Response& response) {
    ++handled;
    echo(request, response);
  };
  WebHost host(LoopbackOptions(), routes);
  ASSERT_TRUE(host.Start().ok);
  // From HTTP/1.1's message syntax: a 1.1 request without Host, or any with two, gets 400;
  // HTTP/1.0 may leave Host out.
  const struct {
    const char* raw;
    int status;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n", 400},
      {"GET / HTTP/1.0\r\nHost: x\r\nhost: x\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"GET / HTTP/1.1\r\nhOST: x:8080\r\n\r\n", 200},
      {"GET / HTTP/1.1\r\nHost:\r\n\r\n", 200},
      {"GET / HTTP/1.0\r\n\r\n", 200},
      {"GET / HTTP/1.0\r\nHost: x\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const int before = handled;
    EXPECT_EQ(Exchange(host.http_port(), c.raw).status, c.status);
    EXPECT_EQ(handled - before, c.status == 200 ? 1 : 0);
  }
}

TEST(WebHost, FramesRequestsAsHttp1Asks) {
  WebHost host(LoopbackOptions(), EchoRoutes());
  ASSERT_TRUE(host.Start().ok);
  const struct {
    const char* what;
    const char* raw;
    int status;
    const char* body;
  } cases[] = {
      {"a blank inside Host", "GET /y HTTP/1.1\r\nHost: a b\r\n\r\n", 400, ""},
      {"a folded Host", "GET /y HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", 400, ""},
      {"a control character in Host", "GET /y HTTP/1.1\r\nHost: a\x01\r\n\r\n", 400, ""},
      {"an IP literal with a port", "GET /y HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", 200,
       "GET /y 0"},
      {"an absolute-form target", "GET http://x:8080/y?q=1 HTTP/1.1\r\nHost: x\r\n\r\n", 200,
       "GET /y 0"},
      {"an absolute-form target without a path", "GET http://x HTTP/1.1\r\nHost: x\r\n\r\n",
       200, "GET / 0"},
      {"an empty line first", "\r\nGET /y HTTP/1.1\r\nHost: x\r\n\r\n", 200, "GET /y 0"},
      {"empty lines first", "\r\n\n\r\nGET /y HTTP/1.1\r\nHost: x\r\n\r\n", 200, "GET /y 0"},
      {"HTTP/1.2", "GET /y HTTP/1.2\r\nHost: x\r\n\r\n", 200, "GET /y 0"},
      {"HTTP/1.9", "GET /y HTTP/1.9\r\nHost: x\r\n\r\n", 200, "GET /y 0"},
      {"chunked HTTP/1.0",
       "POST /y HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400,
       ""},
  };
  for (bool kept_alive : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (kept_alive ? ", kept alive" : ""));
      const Reply reply = Exchange(host.http_port(), c.raw, kept_alive ? Post("/first", "") : "");
      EXPECT_EQ(reply.status, c.status);
      if (c.status == 200) {
        EXPECT_EQ(reply.body, c.body);
      }
    }
  }
  // The connection of a chunked HTTP/1.0 request ends with its answer.
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), host.http_port()});
  asio::write(socket, asio::buffer(std::string(
                          "POST /y HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")));
  beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> answer;
  beast::error_code ec;
  bhttp::read(socket, buffer, answer, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(answer.result_int(), 400u);
  char byte;
  socket.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

// Host values from HTTP's grammar: uri-host [ ":" port ], where uri-host is an IP literal in
// brackets, an IPv4 address or a registered name (unreserved characters, sub-delimiters and
// percent-encoded bytes), and port is digits.
TEST(WebHost, AHostIsANameOrAddressWithAnOptionalPort) {
  WebHost host(LoopbackOptions(), EchoRoutes());
  ASSERT_TRUE(host.Start().ok);
  const struct {
    const char* host;
    int status;
  } cases[] = {
      {"x", 200},           {"example.com:8080", 200}, {"192.168.1.2:80", 200},
      {"[::1]", 200},       {"[::1]:8080", 200},       {"[fe80::1:2]", 200},
      {"[v1.x:y]", 200},    {"a%41b", 200},            {"x:", 200},
      {"a:b:c", 400},       {"a:8x", 400},             {"host:80:90", 400},
      {"]a[", 400},         {"[::1", 400},             {"[::1]x", 400},
      {"[::1]:8x", 400},    {"[x]", 400},              {"a[b]", 400},
      {"a@b", 400},         {"a/b", 400},              {"a%4", 400},
      {"%zz", 400},         {"::1", 400},              {"[::1]:80:90", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(Exchange(host.http_port(), std::string("GET /y HTTP/1.1\r\nHost: ") + c.host +
                                             "\r\n\r\n")
                  .status,
              c.status);
  }
}

// A head of exactly `size` bytes: request line, Host and one padding field.
std::string HeadOfSize(size_t size) {
  const std::string start = "GET /h HTTP/1.1\r\nHost: x\r\nX-Pad: ";
  return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
}

// The head limit holds the request line and the fields together, to the byte, however the head
// arrives: at once, after a kept-alive request, or its request line first and the rest later.
TEST(WebHost, TheHeadLimitHoldsTheWholeHeadToTheByte) {
  WebHostOptions options = LoopbackOptions();
  options.max_header_bytes = 4096;
  WebHost host(options, EchoRoutes());
  ASSERT_TRUE(host.Start().ok);
  for (const auto& [size, status] : {std::pair{4096, 200}, std::pair{4097, 431}}) {
    SCOPED_TRACE(size);
    const std::string head = HeadOfSize(size);
    EXPECT_EQ(Exchange(host.http_port(), head).status, status);
    EXPECT_EQ(Exchange(host.http_port(), head, Post("/first", "")).status, status);
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect({asio::ip::make_address("127.0.0.1"), host.http_port()});
    const size_t line = head.find('\n') + 1;
    asio::write(socket, asio::buffer(head.substr(0, line)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    asio::write(socket, asio::buffer(head.substr(line)));
    beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> answer;
    beast::error_code ec;
    bhttp::read(socket, buffer, answer, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(answer.result_int(), static_cast<unsigned>(status));
  }
}

// A chunked body's size lines (with their extensions) and its trailer are held to the head
// limit as their bytes arrive, and a field larger than the parser can hold is refused: each such
// request gets its answer and ends its connection, and the host serves on.
TEST(WebHost, ChunkLinesTrailersAndLargeFieldsAreAnsweredWithinTheHeadLimit) {
  WebHostOptions options = LoopbackOptions();
  options.max_header_bytes = 100000;
  // A line or trailer that is never ended must not be waited for to its end.
  options.read_timeout = std::chrono::seconds(30);
  WebHost host(options, EchoRoutes());
  ASSERT_TRUE(host.Start().ok);
  const std::string chunked = "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string many_fields;
  for (int i = 0; i < 40; ++i) many_fields += "T" + std::to_string(i) + ": " + std::string(3000, 'v') + "\r\n";
  const struct {
    const char* what;
    std::string raw;
    int status;
  } cases[] = {
      {"a trailer within the limit",
       chunked + "3\r\nabc\r\n0\r\nT: " + std::string(1000, 'v') + "\r\n\r\n", 200},
      {"a trailer field larger than a field can be",
       chunked + "0\r\nT: " + std::string(65534, 'v') + "\r\n\r\n", 431},
      {"a trailer over the limit", chunked + "3\r\nabc\r\n0\r\n" + many_fields + "\r\n", 431},
      {"a trailer over the limit, never ended",
       chunked + "3\r\nabc\r\n0\r\nT: " + std::string(200000, 'v'), 431},
      {"a chunk extension within the limit",
       chunked + "3;e=" + std::string(1000, 'e') + "\r\nabc\r\n0\r\n\r\n", 200},
      {"a chunk extension over the limit",
       chunked + "3;e=" + std::string(100001, 'e') + "\r\nabc\r\n0\r\n\r\n", 400},
      {"a chunk extension over the limit, never ended",
       chunked + "3\r\nabc\r\n3;e=" + std::string(200000, 'e'), 400},
      {"a header field larger than a field can be",
       "GET /h HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'h') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Exchange(host.http_port(), c.raw).status, c.status);
  }
  EXPECT_EQ(Exchange(host.http_port(), Post("/after", "abc")).body, "POST /after 3");
}

// A connection to `port` from the loopback address `source`; null when it cannot be made.
std::unique_ptr<tcp::socket> ConnectFrom(asio::io_context& ioc, const char* source, uint16_t port) {
  auto socket = std::make_unique<tcp::socket>(ioc);
  socket->open(tcp::v4());
  beast::error_code ec;
  socket->bind({asio::ip::make_address(source), 0}, ec);
  if (!ec) socket->connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  return ec ? nullptr : std::move(socket);
}

// Whether the server has closed `socket`, without waiting (the socket stays non-blocking).
bool ClosedByServer(tcp::socket& socket) {
  char byte;
  beast::error_code ec;
  socket.non_blocking(true);
  socket.read_some(asio::buffer(&byte, 1), ec);
  return ec && ec != asio::error::would_block;
}

// The body of one answer read from `socket`; nullopt when the connection ends first.
std::optional<std::string> ReadAnswerBody(tcp::socket& socket) {
  beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> response;
  beast::error_code ec;
  bhttp::read(socket, buffer, response, ec);
  if (ec) return std::nullopt;
  return response.body();
}

TEST(WebHost, WhenSlotsRunShortAWaitingConnectionMakesRoom) {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  Routes routes;
  routes.fallback = [&](const Request& request, Response& response) {
    if (request.Path() == "/hold") {
      BatonReleaser release;
      std::unique_lock lock(mu);
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    }
    response.body = std::string(request.Path());
  };
  WebHostOptions options = LoopbackOptions();
  options.max_sockets = 3;
  WebHost host(options, routes);
  ASSERT_TRUE(host.Start().ok);
  asio::io_context ioc;
  auto connect_from = [&](const char* source) {
    return ConnectFrom(ioc, source, host.http_port());
  };
  // 127.0.0.1 holds every slot: one busy, two idle (the first idle the longest).
  auto busy = connect_from("127.0.0.1");
  ASSERT_NE(busy, nullptr);
  asio::write(*busy, asio::buffer(Post("/hold", "")));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto idle_long = connect_from("127.0.0.1");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto idle_short = connect_from("127.0.0.1");
  ASSERT_TRUE(idle_long && idle_short);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto newcomer = connect_from("127.0.0.2");
  if (newcomer == nullptr) GTEST_SKIP() << "127.0.0.2 is not available";
  asio::write(*newcomer, asio::buffer(Post("/new", "")));
  beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> response;
  beast::error_code ec;
  bhttp::read(*newcomer, buffer, response, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(response.body(), "/new");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(ClosedByServer(*idle_long));
  EXPECT_FALSE(ClosedByServer(*idle_short));
  // The busy request is answered in full.
  {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  busy->non_blocking(false);
  beast::flat_buffer busy_buffer;
  bhttp::response<bhttp::string_body> held;
  bhttp::read(*busy, busy_buffer, held, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(held.body(), "/hold");
}

TEST(WebHost, ABodyWithoutCredentialsGivesWayAndOneWithThemStays) {
  WebHostOptions options = LoopbackOptions();
  options.max_sockets = 2;
  // "/up" heads carry valid credentials, as the application judges them.
  std::atomic<int> heads{0};
  options.is_upload = [&heads](const Request& head) {
    ++heads;
    return head.Path() == "/up";
  };
  options.check_head = [](const Request&) {
    HeadDecision decision;
    decision.authenticated = true;
    return decision;
  };
  WebHost host(options, EchoRoutes());
  ASSERT_TRUE(host.Start().ok);
  asio::io_context ioc;
  // 127.0.0.1 holds both slots, each with a body begun: 2 bytes of 10.
  auto credentialed = ConnectFrom(ioc, "127.0.0.1", host.http_port());
  auto anonymous = ConnectFrom(ioc, "127.0.0.1", host.http_port());
  ASSERT_TRUE(credentialed && anonymous);
  const std::string up = Post("/up", "0123456789"), plain = Post("/x", "0123456789");
  asio::write(*credentialed, asio::buffer(up.substr(0, up.size() - 8)));
  asio::write(*anonymous, asio::buffer(plain.substr(0, plain.size() - 8)));
  // Once the server has read both heads, a newcomer from another address gets in (it may be
  // refused while a head is still being looked at, and tries again).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (heads < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(heads, 2);
  std::string answer;
  while (answer.empty() && std::chrono::steady_clock::now() < deadline) {
    auto newcomer = ConnectFrom(ioc, "127.0.0.2", host.http_port());
    if (newcomer == nullptr) GTEST_SKIP() << "127.0.0.2 is not available";
    asio::write(*newcomer, asio::buffer(Post("/new", "")));
    answer = ReadAnswerBody(*newcomer).value_or("");
    if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(answer, "POST /new 0");
  bool closed = false;
  while (!(closed = ClosedByServer(*anonymous)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(closed);
  EXPECT_FALSE(ClosedByServer(*credentialed));
  // The credentialed body, within its grace, goes on to its answer.
  credentialed->non_blocking(false);
  asio::write(*credentialed, asio::buffer(std::string("23456789")));
  EXPECT_EQ(ReadAnswerBody(*credentialed), "POST /up 10");
}

TEST(WebHost, AHeadThatTricklesEndsAtTheHeadTimeOut) {
  WebHostOptions options = LoopbackOptions();
  options.header_timeout = std::chrono::seconds(1);
  WebHost host(options, EchoRoutes());
  ASSERT_TRUE(host.Start().ok);
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), host.http_port()});
  auto start = std::chrono::steady_clock::now();
  std::string head = "POST /slow HTTP/1.1\r\nHost: x\r\nX-Pad: ";
  beast::error_code ec;
  // One byte every 100 ms, far less than the read time-out allows for the whole request.
  for (int i = 0; i < 600 && !ec; ++i) {
    asio::write(socket, asio::buffer(i < int(head.size()) ? head.substr(i, 1) : "p"), ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ec);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(WebHost, SlowClientsAreDisconnected) {
  WebHostOptions options = LoopbackOptions();
  options.read_timeout = std::chrono::seconds(1);
  WebHost host(options, EchoRoutes());
  ASSERT_TRUE(host.Start().ok);
  // Announces five bytes and sends two: the server must give up rather than wait forever.
  Reply reply =
      Exchange(host.http_port(), "POST /s HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nab");
  EXPECT_TRUE(reply.closed);
}

TEST(WebHost, PortInUseFailsToStartAndNamesThePort) {
  WebHost first(LoopbackOptions(), EchoRoutes());
  ASSERT_TRUE(first.Start().ok);
  WebHostOptions options = LoopbackOptions();
  options.port = first.http_port();
  WebHost second(options, EchoRoutes());
  WebHost::StartResult result = second.Start();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failed_ports, std::vector<uint16_t>{first.http_port()});
  EXPECT_EQ(result.error, PortsInUseMessage({first.http_port()}));
}

// A self-signed certificate and key in one PEM file, made with the openssl command.
std::string MakeCertificate(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  auto key = dir / "key.pem", cert = dir / "cert.pem", both = dir / "both.pem";
  std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
      "-keyout " +
      key.string() + " -out " + cert.string() + " >/dev/null 2>&1 && cat " + cert.string() + " " +
      key.string() + " > " + both.string();
  if (std::system(command.c_str()) != 0) return "";
  return both.string();
}

// The options of a host that serves HTTPS as well, with a certificate made in `dir`; nullopt
// without the openssl command.
std::optional<WebHostOptions> TlsOptions(const std::filesystem::path& dir) {
  std::string pem = MakeCertificate(dir);
  if (pem.empty()) return std::nullopt;
  WebHostOptions options = LoopbackOptions();
  options.certificate_file = pem;
  options.secure_port = 0;
  return options;
}

TEST(WebHost, ServesHttpsWithACertificate) {
  auto dir = std::filesystem::temp_directory_path() / ("webhost-tls-" + std::to_string(::getpid()));
  std::optional<WebHostOptions> options = TlsOptions(dir);
  if (!options) GTEST_SKIP() << "openssl command not available";
  WebHost host(*options, EchoRoutes());
  ASSERT_TRUE(host.Start().ok);
  ASSERT_NE(host.https_port(), 0);

  asio::io_context ioc;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.set_verify_mode(asio::ssl::verify_none);  // self-signed test certificate
  beast::ssl_stream<tcp::socket> stream(ioc, ctx);
  stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), host.https_port()});
  stream.handshake(asio::ssl::stream_base::client);
  bhttp::request<bhttp::string_body> request(bhttp::verb::post, "/tls", 11);
  request.set(bhttp::field::host, "localhost");
  request.body() = "secret";
  request.prepare_payload();
  bhttp::write(stream, request);
  beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> response;
  bhttp::read(stream, buffer, response);
  EXPECT_EQ(response.body(), "POST /tls 6");

  WebHostOptions broken = LoopbackOptions();
  broken.certificate_file = (dir / "missing.pem").string();
  WebHost refused(broken, EchoRoutes());
  WebHost::StartResult result = refused.Start();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, CertificateProblem(broken.certificate_file));
  EXPECT_EQ(refused.https_port(), 0);
  std::filesystem::remove_all(dir);
}

TEST(WebHost, CertificateProblemsNameTheFileAndWhatIsWrong) {
  auto dir = std::filesystem::temp_directory_path() / ("webhost-pem-" + std::to_string(::getpid()));
  std::string pem = MakeCertificate(dir / "one");
  std::string other = MakeCertificate(dir / "two");
  if (pem.empty() || other.empty()) GTEST_SKIP() << "openssl command not available";
  auto read = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  };
  const std::string cert = read(dir / "one" / "cert.pem"), key = read(dir / "one" / "key.pem");
  const std::string other_key = read(dir / "two" / "key.pem");
  // Files that would block the start or read without end: never read.
  const std::string fifo = (dir / "fifo.pem").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = write("huge.pem", cert + key);
  std::filesystem::resize_file(huge, 1ull << 30);  // sparse: no disk used
  const struct {
    std::string file;
    const char* what;  // "" when the file serves
  } cases[] = {
      {pem, ""},
      {write("key-first.pem", key + cert), ""},
      {(dir / "missing.pem").string(), "it does not exist."},
      {(dir / "one").string(), "it is a folder."},
      {write("empty.pem", ""), "it holds no certificate."},
      {write("key-only.pem", key), "it holds no certificate."},
      {write("bad-cert.pem",
             "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" + key),
       "its certificate cannot be read"},
      {write("cert-only.pem", cert), "it holds no private key."},
      {write("mismatch.pem", cert + other_key), "its private key does not match its certificate."},
      {write("bad-key.pem",
             cert + "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"),
       "its private key cannot be read"},
      {fifo, "it is not a regular file (a device, FIFO or socket)."},
      {"/dev/zero", "it is not a regular file (a device, FIFO or socket)."},
      {huge, "it is larger than 4 MiB."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string problem = CertificateProblem(c.file);
    if (*c.what == '\0') {
      EXPECT_EQ(problem, "");
      continue;
    }
    EXPECT_TRUE(
        problem.starts_with("The certificate file " + c.file + " could not be loaded: " + c.what))
        << problem;
  }
  std::filesystem::remove_all(dir);
}

// The server's ends of the connections to `port` in this process (the host runs in it).
std::vector<int> AcceptedSockets(uint16_t port) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{};
    socklen_t size = sizeof local;
    int listening = 0;
    socklen_t flag_size = sizeof listening;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port ||
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size) != 0 || listening)
      continue;
    found.push_back(fd);
  }
  return found;
}

// An answer leaves in several writes (head and body, TLS records); none may wait for the
// client's delayed ACK.
TEST(WebHost, AcceptedConnectionsSendWithoutDelay) {
  auto dir =
      std::filesystem::temp_directory_path() / ("webhost-nodelay-" + std::to_string(::getpid()));
  std::optional<WebHostOptions> options = TlsOptions(dir);
  if (!options) GTEST_SKIP() << "openssl command not available";
  WebHost host(*options, EchoRoutes());
  ASSERT_TRUE(host.Start().ok);
  asio::io_context ioc;
  tcp::socket plain(ioc);
  plain.connect({asio::ip::make_address("127.0.0.1"), host.http_port()});
  asio::write(plain, asio::buffer(Post("/p", "")));
  beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> response;
  bhttp::read(plain, buffer, response);
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  beast::ssl_stream<tcp::socket> secure(ioc, ctx);
  secure.next_layer().connect({asio::ip::make_address("127.0.0.1"), host.https_port()});
  secure.handshake(asio::ssl::stream_base::client);
  for (uint16_t port : {host.http_port(), host.https_port()}) {
    std::vector<int> accepted = AcceptedSockets(port);
    ASSERT_EQ(accepted.size(), 1u) << port;
    int no_delay = 0;
    socklen_t size = sizeof no_delay;
    ASSERT_EQ(getsockopt(accepted[0], IPPROTO_TCP, TCP_NODELAY, &no_delay, &size), 0);
    EXPECT_NE(no_delay, 0) << port;
  }
  std::filesystem::remove_all(dir);
}

// Records the events of a run.
class RecordingApp : public WebApplication {
 public:
  RecordingApp() {
    web_options().address = "127.0.0.1";
    web_options().port = 0;
  }
  void Event_Opening(const std::vector<std::string>& args) override {
    Add("Opening(" + std::to_string(args.size()) + ")");
  }
  void Event_Stopping(bool shutdown) override { Add(shutdown ? "Stopping(1)" : "Stopping(0)"); }
  void Event_Closed() override { Add("Closed"); }
  void Event_Resumed() override {
    Add("Resumed");
    throw std::runtime_error("resume failed");
  }
  bool Event_UnhandledException(const std::exception& e) override {
    Add(std::string("Unhandled ") + e.what());
    return false;
  }
  void Add(const std::string& event) {
    EXPECT_TRUE(Baton::Global().HeldByCurrentThread()) << event;
    std::lock_guard<std::mutex> lock(mu);
    events += event + ";";
  }
  std::mutex mu;
  std::string events;
};

TEST(WebApplication, StopRunsStoppingAndClosedTwiceAroundTheShutdownLine) {
  RecordingApp app;
  service::ControlQueue controls(/*service_mode=*/false);
  std::ostringstream out, err;
  std::thread stopper([&] {
    while (app.http_port() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    controls.Post(service::Control::kPause);
    controls.Post(service::Control::kContinue);
    controls.Post(service::Control::kStop);
  });
  int status = app.Run({"--keepalive=5"}, controls, out, err);
  stopper.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(app.events, "Opening(1);Resumed;Unhandled resume failed;Stopping(0);Closed;Closed;");
  EXPECT_EQ(out.str(), "Application is ready\nApp is shutting down: Request shutdown\n");
  EXPECT_EQ(err.str(), "");
}

TEST(WebApplication, InterruptEndsTheRunWithoutEvents) {
  RecordingApp app;
  service::ControlQueue controls(false);
  controls.Post(service::Control::kInterrupt);
  std::ostringstream out, err;
  EXPECT_EQ(app.Run({}, controls, out, err), 0);
  EXPECT_EQ(app.events, "Opening(0);");
  EXPECT_EQ(out.str(), "Application is ready\n");
}

TEST(WebApplication, InterruptLetsRequestsAlreadyReadBeAnswered) {
  class SlowApp : public WebApplication {
   public:
    bool Event_HandleURL(const Request&, Response& response) override {
      started = true;
      Sleep(std::chrono::milliseconds(300));  // releases the baton meanwhile
      response.status = 200;
      response.body = "done";
      return true;
    }
    std::atomic<bool> started{false};
  } app;
  app.web_options().address = "127.0.0.1";
  app.web_options().port = 0;
  service::ControlQueue controls(false);
  std::ostringstream out, err;
  std::thread run([&] { app.Run({}, controls, out, err); });
  while (app.http_port() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Reply reply;
  std::thread client([&] { reply = Exchange(app.http_port(), Post("/api", "")); });
  while (!app.started) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  controls.Post(service::Control::kInterrupt);
  client.join();
  run.join();
  EXPECT_EQ(reply.body, "done");
}

TEST(WebApplication, ArgumentsThatAreNotOptionsEndTheRunWithStatus2BeforeOpening) {
  RecordingApp app;
  service::ControlQueue controls(false);
  std::ostringstream out, err;
  EXPECT_EQ(app.Run({"--port", "9000"}, controls, out, err), WebApplication::kBadOptionsStatus);
  EXPECT_EQ(app.events, "");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "Argument --port is not an option: options are written --name=value\n"
            "Argument 9000 is not an option: options are written --name=value\n"
            "The server was not started; --help lists the options.\n");
}

TEST(WebApplication, PortInUseEndsTheRunWith255AfterOpening) {
  WebHost holder(LoopbackOptions(), EchoRoutes());
  ASSERT_TRUE(holder.Start().ok);
  RecordingApp app;
  service::ControlQueue controls(false);
  std::ostringstream out, err;
  int status = app.Run({"--port=" + std::to_string(holder.http_port())}, controls, out, err);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(app.events, "Opening(1);");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), PortsInUseMessage({holder.http_port()}) + "\n");
}

}  // namespace
}  // namespace tolvane::http

namespace tolvane::http {
namespace {

TEST(WebHost, ARequestThatTakesNoBodyIsRefusedOneAtItsHead) {
  WebHostOptions options = LoopbackOptions();
  // A client that never sends the body it announced is not waited for.
  options.read_timeout = std::chrono::seconds(5);
  options.takes_body = [](const Request& head) { return head.Path() != "/nobody"; };
  WebHost host(options, EchoRoutes());
  ASSERT_TRUE(host.Start().ok);
  const std::string at_most(kMaxUnwantedBodyBytes, 'x'), more(kMaxUnwantedBodyBytes + 1, 'x');
  const struct {
    const char* what;
    std::string raw;
    int status;
  } cases[] = {
      {"a few stray bytes", Post("/nobody", at_most), 200},
      {"more", Post("/nobody", more), 413},
      {"a large body announced, not sent",
       "POST /nobody HTTP/1.1\r\nHost: x\r\nContent-Length: 4194303\r\n\r\n", 413},
      {"chunked, more",
       "POST /nobody HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1001\r\n" + more +
           "\r\n0\r\n\r\n",
       413},
      {"a kind that takes one", Post("/body", more), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Exchange(host.http_port(), c.raw).status, c.status);
  }
}

TEST(WebHost, BodiesHeldInMemoryStayWithinTheBudget) {
  WebHostOptions options = LoopbackOptions();
  // One network's strangers may hold 64 KiB, one account 256 KiB.
  options.max_anonymous_body_memory = 256 * 1024;
  options.max_body_memory = 1024 * 1024;
  Routes routes = EchoRoutes();
  routes.fallback = [echo = routes.fallback](const Request& request, Response& response) {
    echo(request, response);
    // "/login" shows valid credentials.
    response.authenticated = request.Path() == "/login";
    response.account = "A";
  };
  WebHost host(options, routes);
  ASSERT_TRUE(host.Start().ok);
  const uint16_t port = host.http_port();
  const std::string kib30(30 * 1024, 'x'), kib60(60 * 1024, 'x'), kib100(100 * 1024, 'x');
  // Without credentials: within the smaller budget, and beyond it.
  EXPECT_EQ(Exchange(port, Post("/b", kib60)).body, "POST /b 61440");
  EXPECT_EQ(Exchange(port, Post("/b", kib100)).status, 503);
  // A client that showed credentials has the budget of all.
  EXPECT_EQ(Exchange(port, Post("/b", kib100), Post("/login", "")).body, "POST /b 102400");

  // A body held half-sent keeps its charge: another one that does not fit beside it is
  // refused, and fits once the first is answered.
  asio::io_context ioc;
  tcp::socket holder(ioc);
  holder.connect({asio::ip::make_address("127.0.0.1"), port});
  const std::string held = Post("/held", kib60);
  asio::write(holder, asio::buffer(held.substr(0, held.size() - 10 * 1024)));
  // The holder's part is read long before this (a body that loses a race for the budget is
  // refused, whichever it is).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((status = Exchange(port, Post("/b", kib30)).status) == 200 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(status, 503);
  asio::write(holder, asio::buffer(held.substr(held.size() - 10 * 1024)));
  EXPECT_EQ(ReadAnswerBody(holder), "POST /held 61440");
  EXPECT_EQ(Exchange(port, Post("/b", kib30)).body, "POST /b 30720");
}

TEST(WebHost, ABodyIsChargedToTheAccountItsHeadNames) {
  WebHostOptions options = LoopbackOptions();
  // Strangers may hold 64 KiB in all, one account 256 KiB.
  options.max_anonymous_body_memory = 64 * 1024;
  options.max_body_memory = 1024 * 1024;
  std::atomic<int> asked{0};
  options.credentials_of = [&asked](const Request& head) -> std::optional<HeadCredentials> {
    ++asked;
    const std::string account = head.Header("account");
    if (account.empty()) return std::nullopt;
    return HeadCredentials{account, false};
  };
  WebHost host(options, EchoRoutes());
  ASSERT_TRUE(host.Start().ok);
  const uint16_t port = host.http_port();
  const std::string kib100(100 * 1024, 'x'), kib200(200 * 1024, 'x');
  EXPECT_EQ(Exchange(port, Post("/b", kib100)).status, 503) << "a stranger's";
  EXPECT_EQ(Exchange(port, Post("/b", kib100, "account: A\r\n")).body, "POST /b 102400");
  // A body that every body may carry needs no check.
  const int asked_before = asked;
  EXPECT_EQ(Exchange(port, Post("/b", "small", "account: A\r\n")).body, "POST /b 5");
  EXPECT_EQ(asked, asked_before);

  // One account's bodies stay within its share while another's still fit.
  asio::io_context ioc;
  tcp::socket holder(ioc);
  holder.connect({asio::ip::make_address("127.0.0.1"), port});
  const std::string held = Post("/held", kib200, "account: A\r\n");
  asio::write(holder, asio::buffer(held.substr(0, held.size() - 10 * 1024)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((status = Exchange(port, Post("/b", kib100, "account: A\r\n")).status) == 200 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(status, 503);
  EXPECT_EQ(Exchange(port, Post("/b", kib100, "account: B\r\n")).body, "POST /b 102400");
  asio::write(holder, asio::buffer(held.substr(held.size() - 10 * 1024)));
  EXPECT_EQ(ReadAnswerBody(holder), "POST /held 204800");
}

TEST(WebHost, ACredentialedBodyCountsEveryByteAsItComes) {
  WebHostOptions options = LoopbackOptions();
  options.max_sockets = 1;
  options.min_body_rate = 500;
  options.min_rate_grace = std::chrono::seconds(1);
  options.is_upload = [](const Request& head) { return head.Path() == "/up"; };
  options.check_head = [](const Request&) {
    HeadDecision decision;
    decision.authenticated = true;
    decision.account = "A";
    return decision;
  };
  WebHost host(options, EchoRoutes());
  ASSERT_TRUE(host.Start().ok);
  asio::io_context ioc;
  // 3,000 bytes a second, six times the minimum, in pieces far smaller than a read's buffer.
  constexpr size_t kPiece = 300, kPieces = 30;
  auto uploader = ConnectFrom(ioc, "127.0.0.1", host.http_port());
  ASSERT_NE(uploader, nullptr);
  asio::write(*uploader, asio::buffer("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                      std::to_string(kPiece * kPieces) + "\r\n\r\n"));
  const auto start = std::chrono::steady_clock::now();
  int newcomers = 0, let_in = 0;
  for (size_t i = 0; i < kPieces; ++i) {
    asio::write(*uploader, asio::buffer(std::string(kPiece, 'u')));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Past the grace, newcomers from an address holding nothing ask for the slot (until the
    // last piece, after which the answered connection only waits).
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1300) ||
        i + 1 == kPieces)
      continue;
    auto newcomer = ConnectFrom(ioc, "127.0.0.2", host.http_port());
    if (newcomer == nullptr) GTEST_SKIP() << "127.0.0.2 is not available";
    ++newcomers;
    asio::write(*newcomer, asio::buffer(Post("/new", "")));
    if (ReadAnswerBody(*newcomer)) ++let_in;
  }
  EXPECT_GT(newcomers, 5);
  EXPECT_EQ(let_in, 0) << "the upload gave way though it kept the pace";
  EXPECT_EQ(ReadAnswerBody(*uploader), "POST /up 9000");
}

TEST(WebHost, AnAnswerTheClientDoesNotReadGivesWayOnceStalled) {
  WebHostOptions options = LoopbackOptions();
  options.max_sockets = 1;
  options.min_rate_grace = std::chrono::seconds(1);
  Routes routes;
  auto big = std::make_shared<const std::string>(64 << 20, 'b');
  routes.fallback = [big](const Request& request, Response& response) {
    if (request.Path() == "/big") response.shared_body.push_back(big);
    response.body = std::string(request.Path());
  };
  WebHost host(options, routes);
  ASSERT_TRUE(host.Start().ok);
  asio::io_context ioc;
  auto reader = ConnectFrom(ioc, "127.0.0.1", host.http_port());
  ASSERT_NE(reader, nullptr);
  asio::write(*reader, asio::buffer(Post("/big", "")));  // and never reads
  std::optional<std::string> answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!answer && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto newcomer = ConnectFrom(ioc, "127.0.0.2", host.http_port());
    if (newcomer == nullptr) GTEST_SKIP() << "127.0.0.2 is not available";
    asio::write(*newcomer, asio::buffer(Post("/new", "")));
    answer = ReadAnswerBody(*newcomer);
  }
  EXPECT_EQ(answer, "/new") << "a stalled answer kept its slot";
}

}  // namespace
}  // namespace tolvane::http
