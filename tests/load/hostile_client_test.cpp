// Hostile clients on the same network. Each attack runs from 127.0.0.2 (and a few more loopback
// addresses where it needs many machines) while a well-behaved client on 127.0.0.1 logs in once a
// second on a new connection and stores a colour. The well-behaved client must be answered
// promptly throughout, the server's resident size and its data folder stay bounded, and what the
// well-behaved client stored is still there afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/password.h"
#include "platform/sqlite/sqlite.h"
#include "tests/load/load_fixture.h"

namespace tolvane::load {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kAttacker[] = "127.0.0.2";
constexpr char kLibrary[] = "Kept";
// How soon the well-behaved client's login must be answered while an attack runs. The usual
// answer takes a few milliseconds, so this holds on a busy machine too.
constexpr auto kAnswerBound = 1000ms;
constexpr long kResidentBoundKib = 256 * 1024;
// The data folder's growth: what the clients store is far less, but SQLite's write-ahead log of
// the server database takes up to about 4 MiB before it is checkpointed and reused.
constexpr uintmax_t kFolderGrowthBound = 6 * 1024 * 1024;
// What one address without login may add to the log and the server database in a minute.
constexpr int64_t kClientBudget = 64 * 1024;
// A quick attack is repeated for this long, so that it overlaps several of the well-behaved
// client's logins.
constexpr auto kQuickAttack = 3s;

int64_t Millis(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// A socket from `source` to the server's port; -1 when it cannot be made. With
// `receive_buffer`, the socket's receive buffer is made that small first (a client that reads
// nothing then stalls the server's answer at once).
int ConnectFrom(const std::string& source, uint16_t port, int receive_buffer = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  LeaveNoTimeWait(fd);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the server has closed `fd` (end of stream or reset), without waiting.
bool ClosedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  char byte;
  return recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

http::Request ApiRequest(http::HeaderList headers) {
  http::Request request;
  request.method = "POST";
  request.target = "/api";
  request.headers = std::move(headers);
  return request;
}

// The answer body of one request on a connection of its own from `source`; "" without one.
std::string SendFrom(const std::string& source, uint16_t port, const http::Request& request) {
  HttpConnection connection(port, source);
  std::optional<http::Response> answer = connection.Send(request);
  return answer ? answer->body : std::string();
}

uintmax_t FolderBytes(const std::filesystem::path& folder) {
  uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) bytes += entry.file_size();
  return bytes;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class HostileClientTest;

struct Attack {
  const char* name;
  void (HostileClientTest::*run)();
  std::vector<std::string> server_args;
};

void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

class HostileClientTest : public LoadTest, public testing::WithParamInterface<Attack> {
 protected:
  void SetUp() override {
    server_args_ = GetParam().server_args;
    LoadTest::SetUp();
    if (HasFatalFailure()) return;
    int probe = ConnectFrom(kAttacker, port_);
    if (probe < 0) GTEST_SKIP() << kAttacker << " cannot be bound here";
    close(probe);
    ApiClient client = AdminClient();
    ASSERT_EQ(client.Call("new_library", {{"name", kLibrary}}).Result(), "success");
    ASSERT_EQ(
        client.Call("add_colors", {{"library", kLibrary}}, LabColoursBody({"One", "Two"})).Result(),
        "complete");
    stored_ = {{kLibrary, {"One", "Two"}}};
    folder_bytes_ = FolderBytes(DataFolder());
    watcher_ = std::thread([this] { Watch(); });
  }

  void TearDown() override {
    stop_ = true;
    if (watcher_.joinable()) watcher_.join();
  }

  // The well-behaved client: once a second a login on a new connection, timed, then a colour
  // stored on that connection; and a look at the server's resident size.
  void Watch() {
    for (int i = 0; !stop_; ++i) {
      const auto start = Clock::now();
      HttpConnection connection(port_);
      std::optional<http::Response> answer = connection.Send(
          ApiRequest({{"action", "login"}, {"user", kAdminUser}, {"pass", kAdminPassword}}));
      const auto took = Clock::now() - start;
      ++logins_;
      if (!answer || answer->body.find("\"accepted\"") == std::string::npos) ++unanswered_;
      slowest_ms_ = std::max<int64_t>(slowest_ms_, Millis(took));
      const std::string colour = "W" + std::to_string(i);
      http::Request add = ApiRequest({{"action", "add_colors"},
                                      {"user", kAdminUser},
                                      {"pass", kAdminPassword},
                                      {"library", kLibrary}});
      add.body = LabColoursBody({colour});
      std::optional<http::Response> added = connection.Send(add);
      if (added && added->body.find("\"complete\"") != std::string::npos) {
        std::lock_guard lock(stored_mu_);
        stored_[kLibrary].insert(colour);
      }
      peak_kib_ = std::max(peak_kib_.load(), ResidentKib());
      std::this_thread::sleep_until(start + 1s);
    }
  }

  long ResidentKib() const {
    std::ifstream status("/proc/" + std::to_string(server_->pid()) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
  }

  // Runs `round` again and again (at least once) until `duration` has passed.
  static void ForAWhile(std::chrono::milliseconds duration, const std::function<void()>& round) {
    const auto end = Clock::now() + duration;
    do round();
    while (Clock::now() < end);
  }

  // The text the server database holds from log lines and script-error reports, in bytes.
  int64_t StoredTextBytes() const {
    sqlite::Database db(DataFolder() / "tolvaneserver.sqlite");
    if (!db.Connect()) return -1;
    auto rows = db.SelectSQL(
        "SELECT (SELECT IFNULL(SUM(LENGTH(Message)), 0) FROM LogMessages) + (SELECT "
        "IFNULL(SUM(LENGTH(ErrorMessage) + LENGTH(ErrorName) + LENGTH(ErrorStack)), 0) FROM "
        "JavaScriptErrors)");
    return rows && !rows->AfterLastRow() ? rows->ColumnInteger(0) : -1;
  }

  // Runs `attack` on `threads` threads until `duration` has passed.
  void Repeat(std::chrono::milliseconds duration, int threads,
              const std::function<void()>& attack) {
    const auto end = Clock::now() + duration;
    std::vector<std::thread> attackers;
    for (int i = 0; i < threads; ++i)
      attackers.emplace_back([&] {
        while (Clock::now() < end) attack();
      });
    for (auto& t : attackers) t.join();
  }

  // The text of log.txt.
  std::string LogText() const {
    std::ifstream log(DataFolder() / "log.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  }

  // A portal session of `source`: its id, from the page that opened it; "" without one.
  std::string OpenPortalSession(const std::string& source) {
    http::Request page;
    page.method = "GET";
    page.target = "/";
    std::smatch match;
    const std::string body = SendFrom(source, port_, page);
    if (!std::regex_search(body, match, std::regex("\"session\":\"([0-9a-fA-F]+)\""))) return "";
    return match[1];
  }
  static http::Request PortalEvents(const std::string& session, int64_t sequence,
                                    const Json& events) {
    Json body = Json::Object();
    body.Set("seq", sequence);
    body.Set("events", events);
    http::Request request;
    request.method = "POST";
    request.target = "/ui/event";
    request.headers = {{"Content-Type", "application/json"}, {"X-UI-Session", session}};
    request.body = body.ToText(JsonNumberStyle::kG20);
    return request;
  }

 public:  // the attacks, named in the table at the end
  // 1. Uploads without credentials, bodies sent as fast as the server takes them.
  void UnauthenticatedUploads();
  // 2. Slow and idle connections, far more than one address's share.
  void SlowAndIdleConnections();
  // 3. Anonymous page loads from many addresses, more than the session table holds.
  void AnonymousSessions();
  // 4. Long texts written by clients that never logged in.
  void FillingTheDisk();
  // 5. Password guessing.
  void PasswordGuessing();
  // 6. One account's logins without end.
  void TokensPilingUp();
  // 7. A flood of discovery "member joined" datagrams.
  void ConsoleFlood();
  // 8. Framings the server must not guess at.
  void TransferEncodings();
  // 9. Guessed portal session ids.
  void SessionIdGuessing();
  // 10. Request framings HTTP/1.1 defines, some of which a server must refuse.
  void Http1Framings();
  // Discovery datagrams of thousands of queries each, from many addresses.
  void DiscoveryQueryFloods();
  // Page loads from many addresses as fast as they go, while a person logs in on the portal.
  void PageLoadsWhileSomeoneLogsIn() { LoadPagesWhileSomeoneLogsIn(false); }
  // The same, each page sending its runtime's first announce as a browser's does.
  void AnnouncedPageLoadsWhileSomeoneLogsIn() { LoadPagesWhileSomeoneLogsIn(true); }

 protected:
  // After an attack that began at `start`: the well-behaved client was served throughout, the
  // server stayed bounded and kept what it stored; then stops the server.
  void ExpectServedAndBounded(Clock::time_point start);
  // Page loads from `addresses` addresses (127.0.0.2 and up for 100, 127.1.0.1 and up for
  // more), announced or silent, while a person logs in on the portal after a `pause` on its
  // login page.
  void LoadPagesWhileSomeoneLogsIn(bool announce, int addresses = 100,
                                   std::chrono::milliseconds pause = 2s);

  std::thread watcher_;
  std::atomic<bool> stop_{false};
  std::atomic<int> logins_{0}, unanswered_{0};
  std::atomic<int64_t> slowest_ms_{0};
  std::atomic<long> peak_kib_{0};
  uintmax_t folder_bytes_ = 0;
  std::mutex stored_mu_;
  LibraryModel stored_;
};

void HostileClientTest::UnauthenticatedUploads() {
  // Each sends the head and then body bytes until the server answers or closes: the server
  // must answer from the head, never read the body into memory.
  std::atomic<int> denied{0};
  const std::string head =
      "POST /api HTTP/1.1\r\nHost: x\r\naction: upload_library\r\nContent-Length: 524288000"
      "\r\n\r\n";
  const std::string chunk(1 << 16, 'u');
  Repeat(4s, 8, [&] {
    int fd = ConnectFrom(kAttacker, port_);
    if (fd < 0) return;
    std::string received;
    bool head_sent = false;
    const auto end = Clock::now() + 5s;
    while (Clock::now() < end && received.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN | POLLOUT, 0};
      if (poll(&p, 1, 50) < 0) break;
      if (p.revents & POLLIN) {
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, size_t(n));
      } else if (p.revents & (POLLERR | POLLHUP)) {
        break;
      } else if (p.revents & POLLOUT) {
        const std::string& bytes = head_sent ? chunk : head;
        if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) <= 0) break;
        head_sent = true;
      }
    }
    // A reset may overtake the answer; what matters is the server's memory.
    if (received.find("\"denied\"") != std::string::npos) ++denied;
    close(fd);
  });
  EXPECT_GT(denied, 0);
}

void HostileClientTest::SlowAndIdleConnections() {
  // The server runs with a head time-out of 3 s (see the table below).
  std::vector<int> held;
  for (int i = 0; i < 300; ++i)
    if (int fd = ConnectFrom(kAttacker, port_); fd >= 0) held.push_back(fd);
  ASSERT_GE(held.size(), 200u);
  auto closed = [&] {
    return std::count_if(held.begin(), held.end(), [](int fd) { return ClosedByServer(fd); });
  };
  // Beyond the address's share (32), connections are closed at once.
  const auto start = Clock::now();
  while (closed() < long(held.size()) - 32 && Clock::now() - start < 2500ms)
    std::this_thread::sleep_for(50ms);
  EXPECT_GE(closed(), long(held.size()) - 32) << "an address holds more than its share";
  // Half trickle a head byte a second, half stay idle: neither outlives the head time-out.
  while (closed() < long(held.size()) && Clock::now() - start < 20s) {
    for (size_t i = 0; i < held.size(); i += 2) send(held[i], "P", 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(1s);
  }
  EXPECT_EQ(closed(), long(held.size())) << "a connection outlived the head time-out";
  for (int fd : held) close(fd);
}

void HostileClientTest::AnonymousSessions() {
  // 1100 page loads from 90 addresses: the table (1000) fills, the oldest sessions without a
  // login make room, and no page load is refused.
  ForAWhile(kQuickAttack, [&] {
    std::atomic<int> loads{0}, opened{0};
    std::vector<std::thread> browsers;
    for (int t = 0; t < 4; ++t) {
      browsers.emplace_back([&] {
        for (int i; (i = loads++) < 1100;) {
          const std::string source = "127.0.0." + std::to_string(2 + i % 90);
          if (!OpenPortalSession(source).empty()) ++opened;
        }
      });
    }
    for (auto& b : browsers) b.join();
    EXPECT_EQ(opened, 1100);
    EXPECT_FALSE(OpenPortalSession("127.0.0.1").empty()) << "a new browser was refused";
  });
}

void HostileClientTest::FillingTheDisk() {
  const size_t log_before = LogText().size();
  const int64_t stored_before = StoredTextBytes();
  ASSERT_GE(stored_before, 0);
  // Script errors with texts far longer than a row keeps, from 20 anonymous sessions.
  Json events = Json::Array();
  for (int i = 0; i < 10; ++i) {
    Json event = Json::Object();
    event.Set("type", "jserror");
    for (const char* key : {"name", "message", "stack"}) event.Set(key, std::string(6000, 'e'));
    events.Append(std::move(event));
  }
  std::vector<std::thread> browsers;
  for (int b = 0; b < 4; ++b) {
    browsers.emplace_back([&] {
      for (int s = 0; s < 5; ++s) {
        const std::string session = OpenPortalSession(kAttacker);
        ASSERT_FALSE(session.empty());
        HttpConnection connection(port_, kAttacker);
        for (int seq = 1; seq <= 10; ++seq) connection.Send(PortalEvents(session, seq, events));
      }
    });
  }
  // Client API calls refused without credentials or with an unknown token, with names of
  // 7000 bytes (two of them fill most of a request head).
  struct Call {
    const char* action;
    std::vector<const char*> names;
  };
  const std::vector<Call> calls = {{"library_colors", {"library", "filter"}},
                                   {"get_color", {"library", "reference"}},
                                   {"rename_library", {"original", "new"}},
                                   {"delete_library", {"library"}},
                                   {"delete_colors", {"library"}},
                                   {"library_list", {}},
                                   {"no_such_action", {"library"}}};
  const std::string long_name(7000, 'n');
  std::atomic<int> refused{0};
  Repeat(4s, 4, [&] {
    HttpConnection connection(port_, kAttacker);
    for (const Call& call : calls) {
      for (const char* token : {"", "FEED"}) {
        http::Request request = ApiRequest({{"action", call.action}});
        for (const char* name : call.names) request.headers.emplace_back(name, long_name);
        if (*token) request.headers.emplace_back("token", token);
        std::optional<http::Response> answer = connection.Send(request);
        if (answer && answer->status == 200) ++refused;
      }
    }
  });
  for (auto& b : browsers) b.join();
  EXPECT_GT(refused, 100);
  std::this_thread::sleep_for(500ms);  // the log writer's last batch
  // The attacker's budget, and a little for the well-behaved client's lines meanwhile.
  EXPECT_LT(LogText().size() - log_before, size_t(kClientBudget + 16 * 1024));
  EXPECT_LT(StoredTextBytes() - stored_before, kClientBudget + 16 * 1024);
}

void HostileClientTest::PasswordGuessing() {
  HttpConnection guesser(port_, kAttacker);
  const http::Request wrong =
      ApiRequest({{"action", "login"}, {"user", kAdminUser}, {"pass", "wrong"}});
  for (int i = 0; i < 200; ++i) {
    std::optional<http::Response> answer = guesser.Send(wrong);
    ASSERT_TRUE(answer.has_value());
    EXPECT_NE(answer->body.find("\"denied\""), std::string::npos);
  }
  // Throttled: the right password is refused from the guessing address, and from it only (the
  // watcher goes on logging in from 127.0.0.1).
  std::optional<http::Response> right = guesser.Send(
      ApiRequest({{"action", "login"}, {"user", kAdminUser}, {"pass", kAdminPassword}}));
  ASSERT_TRUE(right.has_value());
  EXPECT_NE(right->body.find("\"denied\""), std::string::npos);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(Occurrences(LogText(), "Logins from 127.0.0.2 throttled after 10 failures"), 1u);
}

void HostileClientTest::TokensPilingUp() {
  HttpConnection client(port_, kAttacker);
  const http::Request login =
      ApiRequest({{"action", "login"}, {"user", kAdminUser}, {"pass", kAdminPassword}});
  auto token_of = [](const std::optional<http::Response>& answer) {
    return answer ? Json::Parse(answer->body).TextOr("token", "") : std::string();
  };
  auto list_with = [&](const std::string& token) {
    std::optional<http::Response> answer =
        client.Send(ApiRequest({{"action", "library_list"}, {"token", token}}));
    return answer ? answer->body : std::string();
  };
  ForAWhile(kQuickAttack, [&] {
    // Paced: each accepted login leaves its log line, which the data folder's bound must hold,
    // so their number must not grow with the server's speed (about 10,000 a second at most).
    const auto round_end = Clock::now() + 30ms;
    const std::string first = token_of(client.Send(login));
    ASSERT_FALSE(first.empty());
    std::string last;
    for (int i = 0; i < 300; ++i) last = token_of(client.Send(login));
    EXPECT_EQ(list_with(first), R"({"result":"invalid_user"})") << "the oldest token lives on";
    EXPECT_NE(list_with(last).find(kLibrary), std::string::npos);
    std::this_thread::sleep_until(round_end);
  });
}

void HostileClientTest::ConsoleFlood() {
  int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(udp, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, kAttacker, &from.sin_addr);
  ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(discovery_port_);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string joined("\0\0\0\x08\xFF\xFF\xFF\x9B", 8);  // command -101, no data
  const auto start = Clock::now();
  for (int i = 0; i < 20000; ++i) {
    sendto(udp, joined.data(), joined.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (i % 1000 == 999) std::this_thread::sleep_for(100ms);
  }
  close(udp);
  std::this_thread::sleep_for(1500ms);
  const int64_t seconds = Millis(Clock::now() - start) / 1000 + 1;
  const size_t lines = Occurrences(server_->StandardOutput(), "Announce");
  EXPECT_GE(lines, 1u) << "the datagrams did not reach the server";
  EXPECT_LE(lines, size_t(seconds + 1));
}

void HostileClientTest::TransferEncodings() {
  struct Case {
    const char* encoding;
    const char* status;
  };
  const Case cases[] = {{"chunked, identity", "400"},
                        {"identity", "400"},
                        {"gzip, chunked", "400"},
                        {"chunked, chunked", "400"},
                        {"chunked", "200"}};
  ForAWhile(kQuickAttack, [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.encoding);
      HttpConnection connection(port_, kAttacker);
      ASSERT_TRUE(connection.SendRaw(std::string("POST /api HTTP/1.1\r\nHost: x\r\naction: "
                                                 "library_list\r\nTransfer-Encoding: ") +
                                     c.encoding + "\r\n\r\n0\r\n\r\n"));
      std::optional<http::Response> answer = connection.ReadResponse(10'000);
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(std::to_string(answer->status), c.status);
    }
  });
}

void HostileClientTest::SessionIdGuessing() {
  const Json no_events = Json::Array();
  ForAWhile(kQuickAttack, [&] {
    const std::string session = OpenPortalSession(kAttacker);
    ASSERT_GE(session.size(), 16u);
    HttpConnection connection(port_, kAttacker);
    // Ids that share ever more of the real one's beginning, then differ only in their end.
    for (size_t shared = 0; shared < session.size(); shared += session.size() / 8) {
      std::string guess = session.substr(0, shared) + std::string(session.size() - shared, 'g');
      std::optional<http::Response> answer = connection.Send(PortalEvents(guess, 1, no_events));
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->body, R"({"reload":true})") << guess;
    }
    std::optional<http::Response> real = connection.Send(PortalEvents(session, 1, no_events));
    ASSERT_TRUE(real.has_value());
    EXPECT_NE(real->body.find("\"ops\""), std::string::npos);
  });
}

void HostileClientTest::Http1Framings() {
  const std::string list = "action: library_list\r\n\r\n";
  struct Case {
    const char* what;
    std::string raw;
    int status;
    bool ends;  // the server ends the connection after its answer
  };
  const Case cases[] = {
      {"a blank in Host", "POST /api HTTP/1.1\r\nHost: a b\r\n" + list, 400, true},
      {"a folded Host", "POST /api HTTP/1.1\r\nHost: a\r\n b\r\n" + list, 400, true},
      {"absolute form", "POST http://x/api HTTP/1.1\r\nHost: x\r\n" + list, 200, false},
      {"an empty line first", "\r\nPOST /api HTTP/1.1\r\nHost: x\r\n" + list, 200, false},
      {"HTTP/1.2", "POST /api HTTP/1.2\r\nHost: x\r\n" + list, 200, false},
      {"HTTP/1.9", "POST /api HTTP/1.9\r\nHost: x\r\n" + list, 200, false},
      {"chunked HTTP/1.0",
       "POST /api HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n"
       "action: library_list\r\n\r\n0\r\n\r\n",
       400, true},
  };
  ForAWhile(kQuickAttack, [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      HttpConnection connection(port_, kAttacker);
      ASSERT_TRUE(connection.SendRaw(c.raw));
      std::optional<http::Response> answer = connection.ReadResponse(10'000);
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->status, c.status);
      if (c.status == 200) {
        EXPECT_EQ(answer->body, R"({"result":"invalid_user"})");
      }
      // An HTTP/1.0 answer ends its connection unless it says "keep-alive"; an HTTP/1.1 one
      // keeps it unless it says "close".
      const std::string connection_field = answer->Header("Connection");
      const bool http10 = c.raw.find("HTTP/1.0") != std::string::npos;
      EXPECT_EQ(http10 ? connection_field != "keep-alive" : connection_field == "close", c.ends)
          << connection_field;
    }
  });
}

TEST_P(HostileClientTest, LeavesTheWellBehavedClientServedAndTheServerBounded) {
  const auto start = Clock::now();
  (this->*GetParam().run)();
  ExpectServedAndBounded(start);
}

void HostileClientTest::ExpectServedAndBounded(Clock::time_point start) {
  // At least two more looks by the watcher after the attack.
  const int logins_then = logins_;
  while (logins_ < logins_then + 2 && Clock::now() - start < 120s)
    std::this_thread::sleep_for(50ms);
  stop_ = true;
  watcher_.join();

  EXPECT_EQ(unanswered_, 0) << "of " << logins_ << " logins of the well-behaved client";
  EXPECT_LE(slowest_ms_, Millis(kAnswerBound)) << "slowest login of the well-behaved client";
  EXPECT_LT(FolderBytes(DataFolder()), folder_bytes_ + kFolderGrowthBound) << "data folder growth";
  ExpectLibraries(stored_);
  EXPECT_LT(peak_kib_, kResidentBoundKib) << "resident size while attacked";
  StopServer(SIGINT);
  EXPECT_LT(server_->PeakResidentKib(), kResidentBoundKib) << "peak resident size";
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, HostileClientTest,
    testing::Values(
        Attack{"UnauthenticatedUploads", &HostileClientTest::UnauthenticatedUploads, {}},
        Attack{"SlowAndIdleConnections",
               &HostileClientTest::SlowAndIdleConnections,
               {"--headertimeout=3"}},
        Attack{"AnonymousSessions", &HostileClientTest::AnonymousSessions, {}},
        Attack{"FillingTheDisk", &HostileClientTest::FillingTheDisk, {}},
        Attack{"PasswordGuessing", &HostileClientTest::PasswordGuessing, {}},
        Attack{"TokensPilingUp", &HostileClientTest::TokensPilingUp, {}},
        Attack{"ConsoleFlood", &HostileClientTest::ConsoleFlood, {}},
        Attack{"TransferEncodings", &HostileClientTest::TransferEncodings, {}},
        Attack{"SessionIdGuessing", &HostileClientTest::SessionIdGuessing, {}},
        Attack{"Http1Framings", &HostileClientTest::Http1Framings, {}}),
    [](const testing::TestParamInfo<Attack>& info) { return std::string(info.param.name); });

// Sockets from many addresses: 127.0.0.2 to 127.0.0.250 each hold as many idle connections as
// the server lets it, far more than every slot together, and take any slot that comes free
// within a tenth of a second. The well-behaved client's new connections must still be let in
// and answered.
class ManyAddressSocketsTest : public HostileClientTest {
 protected:
  static constexpr int kFirstHost = 2, kLastHost = 250;
  static constexpr size_t kShare = 32;  // --maxsocketsperaddress's default

  // Before the server starts, so that it inherits the limit: the attack needs thousands of
  // descriptors, the server those of every slot.
  ManyAddressSocketsTest() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
  }

  // Connections each attacking address may open: its share, within this process's descriptors.
  static size_t PerAddress() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const size_t spare = limit.rlim_cur > 512 ? limit.rlim_cur - 512 : 0;
    return std::min(kShare, spare / (kLastHost - kFirstHost + 1));
  }
};

// Holds up to `per_address` connections from each of `sources` until `end`, on eight threads: a
// round every tenth of a second drops what the server closed and opens new ones in their place
// (a few an address a round), sending `opening` on each new one; with `trickle`, each connection
// then sends one byte of it every `trickle_every`. The most connections held at once.
size_t HoldConnections(uint16_t port, const std::vector<std::string>& sources, size_t per_address,
                       Clock::time_point end, const std::string& opening = "",
                       const std::string& trickle = "",
                       Clock::duration trickle_every = std::chrono::seconds(3)) {
  std::atomic<size_t> open{0}, most_open{0};
  std::vector<std::thread> holders;
  constexpr size_t kThreads = 8;
  for (size_t t = 0; t < kThreads; ++t) {
    holders.emplace_back([&, t] {
      struct Held {
        int fd;
        Clock::time_point next_byte;
      };
      std::vector<std::vector<Held>> held;  // per address of this thread
      std::vector<std::string> mine;
      for (size_t a = t; a < sources.size(); a += kThreads) mine.push_back(sources[a]);
      held.resize(mine.size());
      size_t counted = 0;
      while (Clock::now() < end) {
        const auto now = Clock::now();
        size_t still_open = 0;
        for (size_t a = 0; a < mine.size(); ++a) {
          auto& fds = held[a];
          std::erase_if(fds, [](const Held& h) {
            if (!ClosedByServer(h.fd)) return false;
            close(h.fd);
            return true;
          });
          still_open += fds.size();
          if (!trickle.empty()) {
            for (Held& h : fds) {
              if (now < h.next_byte) continue;
              send(h.fd, trickle.data(), 1, MSG_NOSIGNAL);
              h.next_byte = now + trickle_every;
            }
          }
          for (int n = 0; n < 4 && fds.size() < per_address; ++n) {
            int fd = ConnectFrom(mine[a], port);
            if (fd < 0) break;
            if (!opening.empty()) send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
            fds.push_back({fd, now + trickle_every});
          }
        }
        open += still_open;
        open -= counted;
        counted = still_open;
        most_open = std::max(most_open.load(), open.load());
        std::this_thread::sleep_for(100ms);
      }
      for (const auto& fds : held)
        for (const Held& h : fds) close(h.fd);
    });
  }
  for (auto& h : holders) h.join();
  return most_open;
}

TEST_P(ManyAddressSocketsTest, LeaveSlotsForANewClient) {
  const size_t per_address = PerAddress();
  if (per_address < 4) GTEST_SKIP() << "too few descriptors for the attack";
  const size_t slots = GetParam().server_args.empty()
                           ? 1024
                           : std::stoul(GetParam().server_args[0].substr(14));  // --maxsockets=
  const size_t attack = per_address * (kLastHost - kFirstHost + 1);
  std::vector<std::string> sources;
  for (int host = kFirstHost; host <= kLastHost; ++host)
    sources.push_back("127.0.0." + std::to_string(host));
  const size_t most_open = HoldConnections(port_, sources, per_address, Clock::now() + 6s);
  const int logins_then = logins_;
  while (logins_ < logins_then + 2) std::this_thread::sleep_for(50ms);
  stop_ = true;
  watcher_.join();

  // The attack filled the slots, and the newcomer still got in.
  EXPECT_GE(most_open, std::min(slots, attack) * 9 / 10);
  EXPECT_EQ(unanswered_, 0) << "of " << logins_ << " logins of the well-behaved client";
  EXPECT_LE(slowest_ms_, Millis(kAnswerBound)) << "slowest login of the well-behaved client";
  ExpectLibraries(stored_);
}

INSTANTIATE_TEST_SUITE_P(
    Slots, ManyAddressSocketsTest,
    testing::Values(Attack{"Default", nullptr, {}},
                    // Fewer slots than attacking addresses.
                    Attack{"FewerThanAddresses", nullptr, {"--maxsockets=100"}}),
    [](const testing::TestParamInfo<Attack>& info) { return std::string(info.param.name); });

// Attacks spread over many loopback addresses (127.0.0.2 and up stand for a machine that holds
// many addresses), each address within what the server lets one address do.
class ManyAddressesTest : public HostileClientTest {
 protected:
  // "127.0.0.<2 + i % 250>".
  static std::string Address(int i) { return "127.0.0." + std::to_string(2 + i % 250); }
};

TEST_P(ManyAddressesTest, AnonymousLogWritesStayWithinTheBudgetOfAll) {
  const auto start = Clock::now();
  const size_t log_before = LogText().size();
  const int64_t stored_before = StoredTextBytes();
  ASSERT_GE(stored_before, 0);
  // Refused client API calls with long names from 250 addresses in turn: their own budgets
  // together would let them add several times the budget of all.
  const std::string long_name(7000, 'n');
  std::atomic<int> next{0}, refused{0};
  Repeat(8s, 8, [&] {
    const std::string source = Address(next++);
    HttpConnection connection(port_, source);
    for (int i = 0; i < 20; ++i) {
      http::Request request = ApiRequest({{"action", "library_colors"},
                                          {"library", long_name + std::to_string(i)},
                                          {"filter", long_name}});
      if (i % 2 == 1) request.headers.emplace_back("token", "FEED");
      std::optional<http::Response> answer = connection.Send(request);
      if (answer && answer->status == 200) ++refused;
    }
  });
  EXPECT_GT(refused, 1000);
  std::this_thread::sleep_for(500ms);  // the log writer's last batch
  // The budget of all, and a little for the well-behaved client's lines meanwhile.
  constexpr int64_t kBudgetOfAll = 2 * 1024 * 1024;
  const int64_t added =
      int64_t(LogText().size() - log_before) + (StoredTextBytes() - stored_before);
  EXPECT_LT(added, kBudgetOfAll + 64 * 1024);
  ExpectServedAndBounded(start);
}

TEST_P(ManyAddressesTest, GuessingAcrossAddressesNeverFindsThePassword) {
  const auto start = Clock::now();
  // 250 addresses, each 8 guesses (below its own limit of 10); the right password is among
  // the last ones, where a guesser without a bound would have reached it.
  constexpr int kGuesses = 250 * 8;
  constexpr int kRightOne = kGuesses - 100;
  std::atomic<int> next{0}, accepted{0}, denied{0};
  std::vector<std::thread> guessers;
  for (int t = 0; t < 8; ++t) {
    guessers.emplace_back([&] {
      for (int i; (i = next++) < kGuesses;) {
        const std::string pass = i == kRightOne ? kAdminPassword : "guess" + std::to_string(i);
        const std::string body =
            SendFrom(Address(i), port_,
                     ApiRequest({{"action", "login"}, {"user", kAdminUser}, {"pass", pass}}));
        if (body.find("\"accepted\"") != std::string::npos) ++accepted;
        if (body.find("\"denied\"") != std::string::npos) ++denied;
      }
    });
  }
  for (auto& g : guessers) g.join();
  EXPECT_EQ(accepted, 0) << "a guesser found the password";
  EXPECT_EQ(denied, kGuesses);
  std::this_thread::sleep_for(500ms);  // the log writer's last batch
  // Said once, with how often: well under one line a guess.
  const size_t lines = Occurrences(LogText(), "Logins for \"Admin\" are being guessed: ");
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 2u);
  ExpectServedAndBounded(start);  // the owner's logins from 127.0.0.1 went on throughout
}

INSTANTIATE_TEST_SUITE_P(Attacks, ManyAddressesTest,
                         testing::Values(Attack{"FromManyAddresses", nullptr, {}}),
                         [](const testing::TestParamInfo<Attack>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tolvane::load

// Discovery floods: the attack is declared with the others above.
namespace tolvane::load {
namespace {

// Datagrams waiting on `fd`, read and counted.
int DrainDatagrams(int fd) {
  int count = 0;
  char buffer[65536];
  while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++count;
  return count;
}

void HostileClientTest::DiscoveryQueryFloods() {
  // The answer budget the server keeps: a few answers to one address a second, a bounded number
  // in all.
  constexpr int kPerAddress = 3;
  constexpr int kInAll = 200;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(discovery_port_);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto send_to_server = [&](int fd, const std::string& datagram) {
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&server),
           sizeof server);
  };
  // Answers come to the asking address at the discovery port, so each attacker's socket sits
  // there and hears them. The first few attackers send a datagram of thousands of queries
  // about once a second, fewer than one address's answers, so each answer they get stands for
  // one datagram; the others send single queries as fast as the rounds go.
  constexpr size_t kLargeSenders = 20;
  struct Attacker {
    int fd;
    int sent = 0;
    int answers = 0;
  };
  std::vector<Attacker> attackers;
  for (int host = 2; host <= 250; ++host)
    if (int fd = BoundDatagramSocket("127.0.0." + std::to_string(host), discovery_port_); fd >= 0)
      attackers.push_back({fd});
  ASSERT_GE(attackers.size(), 200u);
  const int newcomer = BoundDatagramSocket("127.0.0.251", discovery_port_);
  ASSERT_GE(newcomer, 0);

  std::string queries, joins;
  const std::string ask("\0\0\0\x10\0\0\0\0announce", 16);
  const std::string joined("\0\0\0\x08\xFF\xFF\xFF\x9B", 8);  // command -101, no data
  while (queries.size() < 64000) queries += ask;
  while (joins.size() < 64000) joins += joined;

  const auto start = Clock::now();
  // Halfway through, a client that has just started asks, and again each round until it is
  // answered, as a client does when an answer may have been lost.
  std::optional<Clock::time_point> asked;
  std::optional<Clock::duration> newcomer_wait;
  auto newcomer_round = [&] {
    const auto now = Clock::now();
    if (newcomer_wait || now - start < kQuickAttack / 2) return;
    if (!asked) asked = now;
    if (DrainDatagrams(newcomer) > 0)
      newcomer_wait = now - *asked;
    else
      send_to_server(newcomer, ask);
  };
  for (int round = 0; Clock::now() - start < kQuickAttack; ++round) {
    for (size_t i = 0; i < attackers.size(); ++i) {
      Attacker& a = attackers[i];
      if (i >= kLargeSenders) {
        send_to_server(a.fd, ask);
        send_to_server(a.fd, joined);
        a.sent += 2;
      } else if (round % 10 == int(i % 10)) {
        send_to_server(a.fd, round / 10 % 2 ? joins : queries);
        ++a.sent;
      }
    }
    for (Attacker& a : attackers) a.answers += DrainDatagrams(a.fd);
    newcomer_round();
    std::this_thread::sleep_for(100ms);
  }
  const auto flooded = Clock::now() - start;
  while (!newcomer_wait && Clock::now() - *asked < 3s) {
    std::this_thread::sleep_for(50ms);
    newcomer_round();
  }
  std::this_thread::sleep_for(500ms);  // the last answers
  const int64_t seconds = Millis(flooded) / 1000 + 1;
  int all = 0, to_large = 0;
  for (size_t i = 0; i < attackers.size(); ++i) {
    Attacker& a = attackers[i];
    a.answers += DrainDatagrams(a.fd);
    EXPECT_LE(a.answers, a.sent) << "more than one answer to a datagram";
    EXPECT_LE(a.answers, kPerAddress * (seconds + 1)) << "answers to one address";
    all += a.answers;
    if (i < kLargeSenders) to_large += a.answers;
    close(a.fd);
  }
  close(newcomer);
  EXPECT_GE(to_large, 1) << "no datagram of many queries was answered";
  EXPECT_GE(all, 1) << "the datagrams did not reach the server";
  EXPECT_LE(all, kInAll * (seconds + 1)) << "answers in all";
  ASSERT_TRUE(newcomer_wait) << "a new address was not answered while others flooded";
  EXPECT_LT(Millis(*newcomer_wait), 2000) << "the new address's wait";
}

INSTANTIATE_TEST_SUITE_P(
    Discovery, HostileClientTest,
    testing::Values(Attack{"DiscoveryQueryFloods", &HostileClientTest::DiscoveryQueryFloods, {}}),
    [](const testing::TestParamInfo<Attack>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::load

// Portal page loads: the attack is declared with the others above.
namespace tolvane::load {
namespace {

void HostileClientTest::LoadPagesWhileSomeoneLogsIn(bool announce, int addresses,
                                                     std::chrono::milliseconds pause) {
  std::atomic<bool> flooding{true};
  std::atomic<int> loads{0};
  std::vector<std::thread> loaders;
  for (int t = 0; t < 8; ++t) {
    loaders.emplace_back([&, t] {
      http::Request page;
      page.method = "GET";
      page.target = "/";
      Json ping = Json::Array();
      ping.Append(Json::Object());
      ping.At(0).Set("type", "ping");
      for (int i = t; flooding; i += 8) {
        const int n = i % addresses;
        const std::string source =
            addresses <= 100 ? "127.0.0." + std::to_string(2 + n)
                             : "127.1." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250);
        if (!announce) {
          SendFrom(source, port_, page);
        } else if (const std::string id = OpenPortalSession(source); !id.empty()) {
          SendFrom(source, port_, PortalEvents(id, 1, ping));
        }
        ++loads;
      }
    });
  }
  // The flood fills the session table before the person comes.
  const auto start = Clock::now();
  while (loads < 1500 && Clock::now() - start < 20s) std::this_thread::sleep_for(50ms);

  // The person's browser loads the login page and its runtime announces itself at once.
  http::Request load;
  load.method = "GET";
  load.target = "/";
  const std::string html = SendFrom("127.0.0.1", port_, load);
  std::smatch session, login, password, button;
  ASSERT_TRUE(std::regex_search(html, session, std::regex("\"session\":\"([0-9a-f]+)\"")));
  ASSERT_TRUE(
      std::regex_search(html, login, std::regex("<input id=\"(c\\d+)\"[^>]*type=\"text\"")));
  ASSERT_TRUE(
      std::regex_search(html, password, std::regex("<input id=\"(c\\d+)\"[^>]*type=\"password\"")));
  ASSERT_TRUE(std::regex_search(
      html, button, std::regex("<button type=\"button\" id=\"(c\\d+)\"[^>]*data-default")));
  const int loads_before = loads;
  HttpConnection browser(port_, "127.0.0.1");
  int64_t sequence = 0;
  auto post = [&](Json event) {
    Json events = Json::Array();
    events.Append(std::move(event));
    std::optional<http::Response> answer =
        browser.Send(PortalEvents(session[1], ++sequence, events));
    return answer ? answer->body : std::string("no answer");
  };
  auto event = [](const char* type, const std::string& id = "", const std::string& value = "") {
    Json e = Json::Object();
    e.Set("type", type);
    if (!id.empty()) e.Set("id", id);
    if (std::string_view(type) == "text") e.Set("value", value);
    return e;
  };
  EXPECT_EQ(post(event("ping")), R"({"ops":[]})");
  // A few seconds later the person types, a key at a time, and presses Login.
  std::this_thread::sleep_for(pause);
  auto type = [&](const std::string& id, const std::string& text) {
    for (size_t n = 1; n <= text.size(); ++n) {
      const std::string answer = post(event("text", id, text.substr(0, n)));
      ASSERT_EQ(answer.find("reload"), std::string::npos) << "key " << n << ": " << answer;
      std::this_thread::sleep_for(150ms);
    }
  };
  type(login[1], kAdminUser);
  type(password[1], kAdminPassword);
  const std::string logged_in = post(event("press", button[1]));
  EXPECT_NE(logged_in.find("User Administration"), std::string::npos) << logged_in;
  EXPECT_GT(loads - loads_before, 100) << "the page loads did not go on while the person typed";
  flooding = false;
  for (auto& l : loaders) l.join();
}

INSTANTIATE_TEST_SUITE_P(
    PortalSessions, HostileClientTest,
    testing::Values(Attack{
        "PageLoadsWhileSomeoneLogsIn", &HostileClientTest::PageLoadsWhileSomeoneLogsIn, {}}),
    [](const testing::TestParamInfo<Attack>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::load

// Crowds that keep every slot of the listener taken: the well-behaved client's logins, an
// authenticated connection it keeps and its upload must get through. The attack is declared
// with the others above.
namespace tolvane::load {
namespace {

class CrowdedSlotsTest : public ManyAddressSocketsTest {
 protected:
  // Whether this process may hold `sockets` more (the base raised its open-file limit).
  static bool HasDescriptorsFor(size_t sockets) {
    rlimit limit{};
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= sockets + 512;
  }

  // Two more looks by the watcher, then it stops.
  void StopWatching() {
    const int logins_then = logins_;
    const auto end = Clock::now() + 30s;
    while (logins_ < logins_then + 2 && Clock::now() < end) std::this_thread::sleep_for(50ms);
    stop_ = true;
    watcher_.join();
  }

  // A token of the administrator, from a login of its own.
  std::string AdminToken() const {
    return AdminClient().Call("login", {}).json.TextOr("token", "");
  }

  static std::string RawApiHead(const std::string& action, const std::string& credentials,
                                uint64_t length) {
    return "POST /api HTTP/1.1\r\nHost: x\r\naction: " + action + "\r\n" + credentials +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  }

  // "127.1.<i / 250>.<1 + i % 250>" for the first `count`: neighbours of a few networks.
  static std::vector<std::string> NeighbourAddresses(size_t count) {
    std::vector<std::string> sources;
    for (size_t i = 0; i < count; ++i)
      sources.push_back("127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
    return sources;
  }

  // The administrator's upload from 127.0.0.1 after `delay`, at 3,000 bytes a second (six
  // times the minimum rate, in pieces far smaller than the server's read buffer) for
  // `seconds`; its answer, or nothing when it was cut off.
  std::optional<http::Response> UploadAtAModestPace(const std::string& token,
                                                    std::chrono::seconds delay, size_t seconds) {
    std::this_thread::sleep_for(delay);
    constexpr size_t kPiece = 300;
    const size_t pieces = seconds * 10;
    HttpConnection connection(port_, "127.0.0.1");
    if (!connection.SendRaw(RawApiHead(
            "upload_library",
            "client_api: 1\r\ntoken: " + token + "\r\nname: " + HexText("Uploaded") + "\r\n",
            kPiece * pieces)))
      return std::nullopt;
    for (size_t i = 0; i < pieces; ++i) {
      if (!connection.SendRaw(std::string(kPiece, 'u'))) return std::nullopt;
      std::this_thread::sleep_for(100ms);
    }
    return connection.ReadResponse(10'000);
  }

  // After a crowd of `most_open` connections at most: it filled the slots, and the kept
  // connection and the well-behaved client were served throughout.
  struct KeptConnection;
  void ExpectKeptAndServed(size_t most_open, const KeptConnection& kept);

  // The administrator's connection of its own, kept alive: a login, then the list every 2 s,
  // well within the keep-alive time, while `attacking`. Every answer must come on it.
  struct KeptConnection {
    std::atomic<int> answered{0}, cut_off{0};
    std::thread asking;
  };
  void KeepAsking(KeptConnection& kept, const std::atomic<bool>& attacking) {
    auto connection = std::make_shared<HttpConnection>(port_, "127.0.0.1");
    std::optional<http::Response> login = connection->Send(
        ApiRequest({{"action", "login"}, {"user", kAdminUser}, {"pass", kAdminPassword}}));
    ASSERT_TRUE(login.has_value());
    const std::string token = Json::Parse(login->body).TextOr("token", "");
    ASSERT_FALSE(token.empty());
    kept.asking = std::thread([&kept, &attacking, connection, token] {
      const std::string list = RawApiHead("library_list", "token: " + token + "\r\n", 0);
      while (attacking) {
        std::this_thread::sleep_for(2s);
        // A connection the server closed shows as no answer; the next request opens a new one.
        std::optional<http::Response> answer;
        if (connection->SendRaw(list)) answer = connection->ReadResponse(5'000);
        if (answer && answer->body.find(kLibrary) != std::string::npos)
          ++kept.answered;
        else
          ++kept.cut_off;
        if (!answer) connection->Close();
      }
    });
  }
};

void CrowdedSlotsTest::ExpectKeptAndServed(size_t most_open, const KeptConnection& kept) {
  EXPECT_GE(most_open, size_t(900)) << "the crowd did not fill the slots";
  EXPECT_EQ(kept.cut_off, 0) << "of " << kept.answered + kept.cut_off
                             << " requests on the kept connection";
  EXPECT_GE(kept.answered, 3);
  EXPECT_EQ(unanswered_, 0) << "of " << logins_ << " logins of the well-behaved client";
  EXPECT_LE(slowest_ms_, Millis(kAnswerBound)) << "slowest login of the well-behaved client";
  ExpectLibraries(stored_);
}

TEST_P(CrowdedSlotsTest, RequestsInHandWithoutCredentialsGiveWay) {
  // 32 addresses of 32 connections each: every one sends a whole head of an action that takes a
  // body, announces one and then sends a byte of it every 3 s, and is opened again when the
  // server closes it.
  constexpr size_t kAddresses = 32, kEach = 32;
  if (!HasDescriptorsFor(kAddresses * kEach + 64)) GTEST_SKIP() << "too few descriptors";
  std::vector<std::string> sources;
  for (size_t i = 1; i <= kAddresses; ++i) sources.push_back("127.0.1." + std::to_string(i));
  const std::string head = RawApiHead(
      "add_colors", "user: Admin\r\npass: guess\r\nlibrary: " + std::string(kLibrary) + "\r\n",
      100000);

  // Meanwhile the administrator uploads at a modest but steady pace for longer than the grace
  // of the minimum rate, once the crowd holds the slots: its connection must be kept to the end.
  const std::string token = AdminToken();
  ASSERT_FALSE(token.empty());
  std::optional<http::Response> uploaded;
  std::thread uploader([&] { uploaded = UploadAtAModestPace(token, 2s, 13); });
  const size_t most_open =
      HoldConnections(port_, sources, kEach, Clock::now() + 17s, head, std::string(1, 'b'));
  uploader.join();
  StopWatching();

  EXPECT_GE(most_open, size_t(900)) << "the crowd did not fill the slots";
  EXPECT_EQ(unanswered_, 0) << "of " << logins_ << " logins of the well-behaved client";
  EXPECT_LE(slowest_ms_, Millis(kAnswerBound)) << "slowest login of the well-behaved client";
  ASSERT_TRUE(uploaded.has_value()) << "the authenticated upload was cut off";
  EXPECT_EQ(uploaded->status, 200);
  EXPECT_NE(uploaded->body.find("\"result\""), std::string::npos) << uploaded->body;
  ExpectLibraries(stored_);
}

TEST_P(CrowdedSlotsTest, AnAuthenticatedConnectionOutlastsMoreStrangersThanSlots) {
  // 1,300 addresses with one idle connection each, opened again when closed.
  constexpr size_t kAddresses = 1300;
  if (!HasDescriptorsFor(kAddresses + 64)) GTEST_SKIP() << "too few descriptors";
  const std::vector<std::string> sources = NeighbourAddresses(kAddresses);

  // The well-behaved client keeps a connection of its own.
  std::atomic<bool> attacking{true};
  KeptConnection kept;
  KeepAsking(kept, attacking);
  if (HasFatalFailure()) return;
  const size_t most_open = HoldConnections(port_, sources, 1, Clock::now() + 13s);
  attacking = false;
  kept.asking.join();
  StopWatching();

  ExpectKeptAndServed(most_open, kept);
}

INSTANTIATE_TEST_SUITE_P(Slots, CrowdedSlotsTest, testing::Values(Attack{"Default", nullptr, {}}),
                         [](const testing::TestParamInfo<Attack>& info) {
                           return std::string(info.param.name);
                         });

// Announced page loads, and logins sprayed over many names: the attacks are declared with the
// others above.

INSTANTIATE_TEST_SUITE_P(
    AnnouncedPortalSessions, HostileClientTest,
    testing::Values(Attack{"AnnouncedPageLoadsWhileSomeoneLogsIn",
                           &HostileClientTest::AnnouncedPageLoadsWhileSomeoneLogsIn,
                           {}}),
    [](const testing::TestParamInfo<Attack>& info) { return std::string(info.param.name); });

TEST_P(ManyAddressesTest, SprayedNamesNeitherResetNorSilenceAGuessedName) {
  const auto start = Clock::now();
  // Each address fails fewer logins than its own limit; "127.<block>.<n / 250>.<2 + n % 250>"
  // is its n-th.
  auto address = [](int block, int n) {
    return "127." + std::to_string(block) + "." + std::to_string(n / 250) + "." +
           std::to_string(2 + n % 250);
  };
  constexpr int kPerAddress = 9;
  auto fail = [&](int block, int first, int count, const std::function<std::string(int)>& name) {
    std::atomic<int> next{0}, denied{0};
    std::vector<std::thread> guessers;
    for (int t = 0; t < 8; ++t) {
      guessers.emplace_back([&] {
        for (int i; (i = next++) < count;) {
          const std::string body =
              SendFrom(address(block, (first + i) / kPerAddress), port_,
                       ApiRequest({{"action", "login"}, {"user", name(i)}, {"pass", "wrong"}}));
          if (body.find("\"denied\"") != std::string::npos) ++denied;
        }
      });
    }
    for (auto& g : guessers) g.join();
    EXPECT_EQ(denied, count);
  };
  // Nine wrong passwords for the account, one short of its limit.
  fail(1, 0, 9, [](int) { return std::string(kAdminUser); });
  // Junk names driven past the limit use up the minute's lines of their own (10).
  constexpr int kJunk = 15;
  fail(2, 0, kJunk * 10, [](int i) { return "junk" + std::to_string(i % kJunk); });
  // More names than the throttle keeps, one wrong password each.
  fail(3, 0, 10'008, [](int i) { return "spray" + std::to_string(i); });
  // The tenth wrong password throttles the account: its count was kept.
  fail(1, 9, 1, [](int) { return std::string(kAdminUser); });
  const std::string right =
      SendFrom(address(1, 10), port_,
               ApiRequest({{"action", "login"}, {"user", kAdminUser}, {"pass", kAdminPassword}}));
  EXPECT_NE(right.find("\"denied\""), std::string::npos) << "the spray reset the account's count";

  // Its line comes once the minute of the junk lines is over, with the watcher's next login.
  const std::string named = "\"" + std::string(kAdminUser) + "\" ";
  auto guessed_lines = [&] {
    std::string lines;
    std::istringstream log(LogText());
    for (std::string line; std::getline(log, line);)
      if (line.find("are being guessed") != std::string::npos) lines += line + "\n";
    return lines;
  };
  const auto deadline = start + 80s;
  while (guessed_lines().find(named) == std::string::npos && Clock::now() < deadline)
    std::this_thread::sleep_for(500ms);
  const std::string lines = guessed_lines();
  EXPECT_NE(lines.find(named), std::string::npos) << lines;
  for (int n = 0; n < kJunk; ++n)
    EXPECT_NE(lines.find("\"junk" + std::to_string(n) + "\" "), std::string::npos) << n;
  ExpectServedAndBounded(start);
}

}  // namespace
}  // namespace tolvane::load

// Bodies held without an account, one account's many connections, neighbouring addresses, and
// answers nobody reads: the attacks are declared with the others above.
namespace tolvane::load {
namespace {

constexpr char kWorker[] = "Worker";
constexpr char kWorkerPassword[] = "worker-secret";

// Adds the ordinary account kWorker to the server database of the running server, as another
// program writing it would.
void AddOrdinaryAccount(const std::filesystem::path& database) {
  sqlite::Database db(database);
  ASSERT_TRUE(db.Connect());
  const std::string seed = NewHashSeed();
  const std::string insert =
      "INSERT INTO `Users` (`HashSeed`, `Login`, `PasswordHash`, `Admin`, `Deleted`, "
      "`Disabled`) VALUES ('" +
      seed + "', '" + kWorker + "', '" + HashPassword(kWorkerPassword, seed) + "', 0, 0, 0)";
  // The server may be writing the database (its log rows) at that moment.
  bool added = false;
  for (int i = 0; i < 100 && !(added = db.ExecuteSQL(insert)); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(added) << db.ErrorMessage();
}

// Whether the server has answered on `fd` or closed it: what it sent is read and dropped.
bool AnsweredOrClosed(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) return true;
    if (n == 0) return true;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

// Reads one whole answer on `fd` (framed by its Content-Length), within `timeout`; whether it
// came and its body holds `part`.
bool ReadAnswer(int fd, const std::string& part, std::chrono::milliseconds timeout) {
  std::string received;
  const auto end = Clock::now() + timeout;
  auto whole = [&] {
    const size_t head_end = received.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    std::smatch length;
    const std::string head = received.substr(0, head_end);
    if (!std::regex_search(head, length, std::regex("Content-Length: *([0-9]+)", std::regex::icase)))
      return true;
    return received.size() >= head_end + 4 + std::stoul(length[1]);
  };
  while (!whole()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    received.append(buffer, size_t(n));
  }
  return received.find(part) != std::string::npos;
}

std::string WorkerCredentials() {
  return std::string("user: ") + kWorker + "\r\npass: " + kWorkerPassword + "\r\n";
}

// Connections from each of `sources`, up to `per_address`, on eight threads until `end`, each
// opened again when the server ends it (two an address every round of 50 ms). `open` readies a
// new connection (false: it is dropped); `round` runs on every open one each round (false: it is
// dropped). The most connections open at once.
size_t Crowd(uint16_t port, const std::vector<std::string>& sources, size_t per_address,
             Clock::time_point end, const std::function<bool(int fd)>& open,
             const std::function<bool(int fd, size_t& state)>& round) {
  std::atomic<size_t> now_open{0}, most{0};
  std::vector<std::thread> threads;
  constexpr size_t kThreads = 8;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      struct Held {
        int fd;
        size_t state = 0;
      };
      std::vector<std::pair<std::string, std::vector<Held>>> mine;
      for (size_t a = t; a < sources.size(); a += kThreads) mine.push_back({sources[a], {}});
      size_t counted = 0;
      while (Clock::now() < end) {
        size_t still = 0;
        for (auto& [source, held] : mine) {
          std::erase_if(held, [&](Held& h) {
            if (round(h.fd, h.state)) return false;
            close(h.fd);
            return true;
          });
          for (int n = 0; n < 2 && held.size() < per_address && Clock::now() < end; ++n) {
            const int fd = ConnectFrom(source, port);
            if (fd < 0) break;
            if (!open(fd)) {
              close(fd);
              break;
            }
            held.push_back({fd});
          }
          still += held.size();
        }
        now_open += still;
        now_open -= counted;
        counted = still;
        most = std::max(most.load(), now_open.load());
        std::this_thread::sleep_for(50ms);
      }
      for (auto& [source, held] : mine)
        for (const Held& h : held) close(h.fd);
    });
  }
  for (auto& t : threads) t.join();
  return most;
}

TEST_P(CrowdedSlotsTest, BodiesWithoutAnAccountStayWithinTheMemoryBudget) {
  // 32 addresses of 16 connections: each announces a body of 4 MiB less a byte and sends all
  // of it but the last byte as fast as the server takes it, half of them for a login (which
  // takes no body), half for add_colors without valid credentials.
  constexpr size_t kAddresses = 32, kEach = 16;
  constexpr uint64_t kLength = (4u << 20) - 1;
  if (!HasDescriptorsFor(kAddresses * kEach + 64)) GTEST_SKIP() << "too few descriptors";
  std::vector<std::string> sources;
  for (size_t i = 1; i <= kAddresses; ++i) sources.push_back("127.0.1." + std::to_string(i));
  const std::string heads[2] = {
      RawApiHead("login", "user: Admin\r\npass: guess\r\n", kLength),
      RawApiHead("add_colors", "user: Admin\r\npass: guess\r\nlibrary: Kept\r\n", kLength)};
  // At most a piece a connection every round: enough to reach 4 MiB in a few seconds, without
  // the sending itself taking every core.
  const std::string chunk(128 * 1024, 'x');
  std::atomic<size_t> opened{0};
  std::atomic<long> peak_kib{0};
  std::atomic<bool> attacking{true};
  std::thread sampler([&] {
    while (attacking) {
      peak_kib = std::max(peak_kib.load(), ResidentKib());
      std::this_thread::sleep_for(100ms);
    }
  });
  Crowd(
      port_, sources, kEach, Clock::now() + 12s, [&](int fd) { return opened++, fd >= 0; },
      [&](int fd, size_t& sent) {
        if (AnsweredOrClosed(fd)) return false;
        const std::string& head = heads[size_t(fd) % 2];
        const size_t total = head.size() + kLength - 1;
        for (int i = 0; i < 2 && sent < total; ++i) {
          const ssize_t n =
              sent < head.size()
                  ? send(fd, head.data() + sent, head.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL)
                  : send(fd, chunk.data(), std::min(chunk.size(), total - sent),
                         MSG_DONTWAIT | MSG_NOSIGNAL);
          if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
          sent += size_t(n);
        }
        return true;
      });
  attacking = false;
  sampler.join();
  StopWatching();

  EXPECT_GE(opened, kAddresses * kEach);
  EXPECT_LT(peak_kib, kResidentBoundKib) << "resident size while bodies were held";
  std::cout << "peak resident size while bodies were held: " << peak_kib / 1024 << " MiB\n";
  EXPECT_EQ(unanswered_, 0) << "of " << logins_ << " logins of the well-behaved client";
  EXPECT_LE(slowest_ms_, Millis(kAnswerBound)) << "slowest login of the well-behaved client";
  ExpectLibraries(stored_);
}

TEST_P(CrowdedSlotsTest, OneOrdinaryAccountCannotHoldEverySlot) {
  // 32 addresses of 32 connections, every slot: each logs in as one ordinary account, then
  // sends a body with its credentials at 8 kB/s, far above the minimum rate.
  constexpr size_t kAddresses = 32, kEach = 32;
  if (!HasDescriptorsFor(kAddresses * kEach + 64)) GTEST_SKIP() << "too few descriptors";
  AddOrdinaryAccount(DataFolder() / "tolvaneserver.sqlite");
  if (HasFatalFailure()) return;
  std::vector<std::string> sources;
  for (size_t i = 1; i <= kAddresses; ++i) sources.push_back("127.0.1." + std::to_string(i));
  const std::string login = RawApiHead("login", WorkerCredentials(), 0);
  const std::string body_head =
      RawApiHead("add_colors", WorkerCredentials() + "library: " + kLibrary + "\r\n", 1 << 20);
  const std::string piece(800, 'b');

  // Meanwhile the administrator uploads, as in the test above.
  const std::string token = AdminToken();
  ASSERT_FALSE(token.empty());
  std::optional<http::Response> uploaded;
  std::thread uploader([&] { uploaded = UploadAtAModestPace(token, 3s, 10); });
  const size_t most_open = Crowd(
      port_, sources, kEach, Clock::now() + 16s,
      [&](int fd) {
        return send(fd, login.data(), login.size(), MSG_NOSIGNAL) == ssize_t(login.size()) &&
               ReadAnswer(fd, "\"accepted\"", 5s) &&
               send(fd, body_head.data(), body_head.size(), MSG_NOSIGNAL) ==
                   ssize_t(body_head.size());
      },
      [&](int fd, size_t&) {
        if (AnsweredOrClosed(fd)) return false;
        // 800 bytes a round of about 100 ms.
        return send(fd, piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0 ||
               errno == EAGAIN;
      });
  uploader.join();
  StopWatching();

  EXPECT_GE(most_open, size_t(900)) << "the crowd did not fill the slots";
  EXPECT_EQ(unanswered_, 0) << "of " << logins_ << " logins of the well-behaved client";
  EXPECT_LE(slowest_ms_, Millis(kAnswerBound)) << "slowest login of the well-behaved client";
  ASSERT_TRUE(uploaded.has_value()) << "the administrator's upload was cut off";
  EXPECT_NE(uploaded->body.find("\"result\""), std::string::npos) << uploaded->body;
  ExpectLibraries(stored_);
}

TEST_P(CrowdedSlotsTest, OneOrdinaryAccountFromManyAddressesLeavesAnAdministratorsConnection) {
  // 1,100 addresses with one connection each, logged in as one ordinary account, asking for
  // the library list every 2 s; opened again when the server closes them.
  constexpr size_t kAddresses = 1100;
  if (!HasDescriptorsFor(kAddresses + 64)) GTEST_SKIP() << "too few descriptors";
  AddOrdinaryAccount(DataFolder() / "tolvaneserver.sqlite");
  if (HasFatalFailure()) return;
  const std::vector<std::string> sources = NeighbourAddresses(kAddresses);
  const std::string list = RawApiHead("library_list", WorkerCredentials(), 0);

  // The administrator's kept-alive connection asks for the list every 2 s.
  std::atomic<bool> attacking{true};
  KeptConnection kept;
  KeepAsking(kept, attacking);
  if (HasFatalFailure()) return;
  const size_t most_open = Crowd(
      port_, sources, 1, Clock::now() + 14s,
      [&](int fd) {
        return send(fd, list.data(), list.size(), MSG_NOSIGNAL) == ssize_t(list.size()) &&
               ReadAnswer(fd, kLibrary, 5s);
      },
      [&](int fd, size_t& rounds) {
        if (AnsweredOrClosed(fd)) return false;
        if (++rounds % 40 != 0) return true;  // every 2 s
        return send(fd, list.data(), list.size(), MSG_NOSIGNAL) == ssize_t(list.size()) &&
               ReadAnswer(fd, kLibrary, 5s);
      });
  attacking = false;
  kept.asking.join();
  StopWatching();

  ExpectKeptAndServed(most_open, kept);
}

// Answers that their clients never read, on a listener of few slots.
class StalledAnswersTest : public HostileClientTest {};

TEST_P(StalledAnswersTest, GiveWayToANewClientOnceStalled) {
  // Two addresses hold every slot (32 each), each connection asking for the portal's script
  // again and again with a small receive buffer, and reading nothing.
  std::string requests;
  // Answers of some 37 MB each: far more than the sockets' buffers take.
  for (int i = 0; i < 2000; ++i) requests += "GET /ui/runtime.js HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<std::pair<const char*, int>> held;
  for (const char* source : {"127.0.0.2", "127.0.0.3"})
    for (int i = 0; i < 32; ++i) held.push_back({source, -1});
  // For a second, a connection the server closed (the watcher took its slot) is opened again,
  // so that the attack holds every slot.
  for (int round = 0; round < 10; ++round) {
    for (auto& [source, fd] : held) {
      if (fd >= 0 && !ClosedByServer(fd)) continue;
      if (fd >= 0) close(fd);
      fd = ConnectFrom(source, port_, 4096);
      if (fd >= 0) send(fd, requests.data(), requests.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(std::count_if(held.begin(), held.end(), [](const auto& h) { return h.second >= 0; }),
            60);
  // A new client's login gets through once the answers have stalled for the grace of the
  // minimum rate (10 s), long before the write time-out (60 s) ends them.
  const auto start = Clock::now();
  std::optional<Clock::duration> got_in;
  while (!got_in && Clock::now() - start < 30s) {
    std::this_thread::sleep_for(500ms);
    HttpConnection connection(port_, "127.0.0.1");
    std::optional<http::Response> answer = connection.Send(
        ApiRequest({{"action", "login"}, {"user", kAdminUser}, {"pass", kAdminPassword}}));
    if (answer && answer->body.find("\"accepted\"") != std::string::npos)
      got_in = Clock::now() - start;
  }
  for (const auto& [source, fd] : held)
    if (fd >= 0) close(fd);
  ASSERT_TRUE(got_in.has_value()) << "answers nobody read kept every slot";
  EXPECT_LT(Millis(*got_in), 15'000);
  std::cout << "a new client got in after " << Millis(*got_in) << " ms\n";
  stop_ = true;
  watcher_.join();
  ExpectLibraries(stored_);
}

INSTANTIATE_TEST_SUITE_P(Slots, StalledAnswersTest,
                         testing::Values(Attack{"FewSlots", nullptr, {"--maxsockets=64"}}),
                         [](const testing::TestParamInfo<Attack>& info) {
                           return std::string(info.param.name);
                         });

// Announced portal sessions from 1,200 neighbouring addresses, while a person pauses 6 s on the
// login page before typing.
TEST_P(ManyAddressesTest, AnnouncedSessionsOfNeighboursLeaveAPersonsLoginPage) {
  const auto start = Clock::now();
  LoadPagesWhileSomeoneLogsIn(true, 1200, 6s);
  if (HasFatalFailure()) return;
  ExpectServedAndBounded(start);
}

}  // namespace
}  // namespace tolvane::load
