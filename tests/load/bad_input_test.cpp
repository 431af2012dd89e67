// Bad input from outside: malformed, truncated and oversized requests, invalid UTF-8, deep JSON,
// random discovery datagrams and random portal events. The server keeps answering with its own
// words, and what it stores stays as it was.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/load/load_fixture.h"

namespace tolvane::load {
namespace {

constexpr char kFixed[] = "Fixed";
const std::vector<std::string> kFixedColours = {"Alpha", "Beta", "Gamma"};

std::string RandomBytes(std::mt19937& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

class BadInputTest : public LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    ApiClient client = AdminClient();
    ASSERT_EQ(client.Call("new_library", {{"name", kFixed}}).Result(), "success");
    ASSERT_EQ(
        client.Call("add_colors", {{"library", kFixed}}, LabColoursBody(kFixedColours)).Result(),
        "complete");
  }

  // The server still signs in a new client, and the library holds what it held.
  void ExpectIntact() {
    ASSERT_TRUE(server_->Running()) << server_->StandardError();
    ApiClient client = AdminClient();
    EXPECT_EQ(client.Call("login", {}).Result(), "accepted");
    std::optional<std::vector<std::string>> colours = client.ColourNames(kFixed);
    ASSERT_TRUE(colours.has_value());
    EXPECT_EQ(*colours, kFixedColours);
  }

  std::mt19937 random_{20240920};
};

TEST_F(BadInputTest, MalformedActionBodiesAreRefusedAndStoreNothing) {
  const std::string valid = LabColoursBody({"Delta", "Epsilon"});
  std::vector<std::string> bodies = {
      std::string(100'000, '['),                             // deeper than any limit
      std::string(65, '[') + std::string(65, ']'),           // just past the depth limit
      "[{\"type\":\"lab\",\"name\":\"\xff\xfe\"}]",          // ill-formed UTF-8
      "[{\"type\":\"lab\",\"name\":\"\xed\xa0\x80\"}]",      // an encoded surrogate
      "[{\"type\":\"lab\",\"name\":\"Zeta\",\"l\":1e999}]",  // out of range number
      "[\"\\ud800\"]",                                       // lone surrogate escape
      "qel" + RandomBytes(random_, 200),                     // tag without a cipher text
      std::string("[\0]", 3),
  };
  for (size_t cut = 1; cut < valid.size(); cut += 5) bodies.push_back(valid.substr(0, cut));
  for (int i = 0; i < 20; ++i) bodies.push_back(RandomBytes(random_, 1 + random_() % 2000));

  ApiClient client = AdminClient();
  for (const std::string& body : bodies) {
    for (const char* action : {"add_colors", "delete_colors"}) {
      ApiAnswer answer = client.Call(action, {{"library", kFixed}}, body);
      ASSERT_EQ(answer.status, 200) << action << " " << body.substr(0, 80);
      EXPECT_TRUE(answer.json.IsObject()) << answer.body;
      EXPECT_NE(answer.Result(), "complete") << action << " took " << body.substr(0, 80);
    }
  }
  ExpectIntact();
}

TEST_F(BadInputTest, MalformedHttpIsRefusedAndTheServerGoesOn) {
  struct Case {
    const char* what;
    std::string bytes;
    int status;  // 0: any answer or none, as long as the server goes on
  };
  const std::string token = AdminClient().Call("login", {}).json.TextOr("token", "");
  const std::string api_head =
      "POST /api HTTP/1.1\r\nHost: x\r\naction: add_colors\r\ntoken: " + token +
      "\r\nlibrary: " + kFixed + "\r\n";
  const std::vector<Case> cases = {
      {"oversized header",
       "GET /api HTTP/1.1\r\nHost: x\r\nx: " + std::string(64 * 1024, 'a') + "\r\n\r\n", 431},
      {"oversized target", "GET /" + std::string(64 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 0},
      {"garbage", RandomBytes(random_, 5000), 0},
      {"bad version", "GET / HTTP/9.9\r\n\r\n", 0},
      {"header without colon", "GET /api HTTP/1.1\r\nHost: x\r\nnocolon\r\n\r\n", 400},
      {"bad content length", "POST /api HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", 400},
      {"bad chunk", "POST /api HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       400},
      {"NUL in header", std::string("GET /api HTTP/1.1\r\nHost: x\r\naction: lo\0gin\r\n\r\n", 46),
       0},
      {"invalid UTF-8 header",
       "GET /api HTTP/1.1\r\nHost: x\r\naction: library_list\r\nuser: \xff\xfe\r\n"
       "pass: \xc3\r\n\r\n",
       200},
  };
  for (const Case& c : cases) {
    HttpConnection connection(port_);
    ASSERT_TRUE(connection.SendRaw(c.bytes)) << c.what;
    std::optional<http::Response> response = connection.ReadResponse(10'000);
    if (c.status != 0) {
      ASSERT_TRUE(response.has_value()) << c.what;
      EXPECT_EQ(response->status, c.status) << c.what;
    }
  }
  // A body cut short: the client promises more than it sends and goes away.
  for (size_t sent : {0, 1, 10, 40}) {
    HttpConnection connection(port_);
    const std::string body = LabColoursBody({"Cut"});
    ASSERT_TRUE(connection.SendRaw(api_head + "Content-Length: " + std::to_string(body.size()) +
                                   "\r\n\r\n" + body.substr(0, sent)));
    connection.ShutdownSend();
    connection.ReadResponse(5'000);
  }
  ExpectIntact();
}

// A declared length is judged against the limit of its kind of request: a library upload of a
// few megabytes reaches the application, a colour list of as many is refused with 413.
TEST_F(BadInputTest, DeclaredBodyLengthsMeetTheLimitOfTheirKind) {
  const std::string token = AdminClient().Call("login", {}).json.TextOr("token", "");
  struct Case {
    const char* action;
    size_t declared, sent;
    int status;
  };
  const Case cases[] = {
      {"upload_library", 3 << 20, 3 << 20, 200},  // not a library file: answered "error"
      {"add_colors", 3 << 20, 3 << 20, 200},      // within the ordinary limit: "format_error"
      {"add_colors", 64 << 20, 64 << 10, 413},    // refused before the body is read
  };
  for (const Case& c : cases) {
    HttpConnection connection(port_);
    ASSERT_TRUE(connection.SendRaw(
        std::string("POST /api HTTP/1.1\r\nHost: x\r\naction: ") + c.action +
        "\r\ntoken: " + token + "\r\nlibrary: " + kFixed + "\r\nname: Upload\r\nContent-Length: " +
        std::to_string(c.declared) + "\r\n\r\n" + std::string(c.sent, '[')));
    std::optional<http::Response> response = connection.ReadResponse(20'000);
    ASSERT_TRUE(response.has_value()) << c.action << " " << c.declared;
    EXPECT_EQ(response->status, c.status) << c.action << " " << c.declared;
  }
  ExpectIntact();
}

TEST_F(BadInputTest, InvalidUtf8NamesKeepEveryAnswerValid) {
  ApiClient client = AdminClient();
  for (std::string name : {"bad \xff name", "\xc3", "\xed\xa0\x80",
                           "a\x01"
                           "b"}) {
    for (const char* action : {"new_library", "library_colors", "get_color", "delete_library"}) {
      ApiAnswer answer = client.Call(action, {{"name", name}, {"library", name}}, "");
      EXPECT_EQ(answer.status, 200) << action;
      EXPECT_TRUE(answer.json.IsObject()) << action << ": " << answer.body;
    }
    // Whatever the server made of the name, its list stays valid JSON.
    EXPECT_TRUE(client.LibraryNames().has_value()) << "library_list broken by a name";
  }
  ExpectIntact();
}

TEST_F(BadInputTest, RandomDiscoveryDatagramsAreIgnored) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(discovery_port_);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto send_datagram = [&](const std::string& bytes) {
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  };
  auto frame = [](uint32_t length, int32_t command, const std::string& data) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 4; ++i) {
      bytes[i] = static_cast<char>(length >> (24 - 8 * i));
      bytes[4 + i] = static_cast<char>(static_cast<uint32_t>(command) >> (24 - 8 * i));
    }
    return bytes + data;
  };
  for (int i = 0; i < 300; ++i) send_datagram(RandomBytes(random_, random_() % 1500));
  send_datagram(frame(0xffffffff, 0, "announce"));  // a length that is never reached
  send_datagram(frame(3, 0, ""));                   // a length shorter than the frame
  send_datagram(frame(8 + 8, 0, "announ"));         // cut short
  for (int32_t command : {0, 1, -1, -100, -101, -102, 7})
    send_datagram(frame(8 + 8, command, "announce"));
  send_datagram(frame(8 + 60000, 0, std::string(60000, 'x')));
  close(fd);
  ExpectIntact();
}

TEST_F(BadInputTest, RandomPortalEventsAreRefusedOrHandled) {
  HttpConnection connection(port_);
  std::optional<http::Response> page = connection.Send(http::Request{});
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->status, 200);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(page->body, match, std::regex("\"session\":\"([^\"]+)\"")));
  const std::string session = match[1];
  std::vector<std::string> ids = {"", "nosuchcontrol"};
  const std::regex id_pattern("id=\"([^\"]+)\"");
  for (auto it = std::sregex_iterator(page->body.begin(), page->body.end(), id_pattern);
       it != std::sregex_iterator(); ++it) {
    ids.push_back((*it)[1]);
  }
  const std::vector<std::string> types = {"text",  "enter",   "escape",   "dismiss", "press",
                                          "check", "select",  "dblpress", "run",     "message",
                                          "ping",  "jserror", "unknown"};
  const std::vector<Json> values = {
      Json(),        Json("\xef\xbf\xbf"), Json(std::string(70'000, 'v')), Json(-1), Json(1e300),
      Json::Array(), Json::Object()};
  auto pick = [&](size_t n) { return static_cast<size_t>(random_() % n); };

  int64_t sequence = 0;
  for (int batch = 0; batch < 150; ++batch) {
    Json events = Json::Array();
    for (size_t i = 0, n = 1 + pick(5); i < n; ++i) {
      Json event = Json::Object();
      event.Set("type", types[pick(types.size())]);
      event.Set("id", ids[pick(ids.size())]);
      for (const char* key : {"value", "rows", "row", "column", "button", "message"}) {
        if (pick(3) == 0) event.Set(key, values[pick(values.size())]);
      }
      events.Append(std::move(event));
    }
    Json body = Json::Object();
    // Mostly the next number; sometimes a repeat or a jump, which the session must refuse.
    body.Set("seq", pick(8) == 0 ? int64_t(pick(1000)) - 500 : ++sequence);
    body.Set("events", std::move(events));
    http::Request request;
    request.method = "POST";
    request.target = "/ui/event";
    request.headers = {{"X-UI-Session", pick(10) == 0 ? "other" : session},
                       {"Content-Type", "application/json"}};
    request.body = pick(10) == 0 ? RandomBytes(random_, 100) : body.ToText(JsonNumberStyle::kG20);
    std::optional<http::Response> answer = connection.Send(request);
    ASSERT_TRUE(answer.has_value()) << "batch " << batch;
    ASSERT_TRUE(answer->status == 200 || answer->status == 400) << answer->status << answer->body;
    // A reload answer means the session now wants a new page; the next batches then test the
    // refusal of an ended session.
  }
  ExpectIntact();
}

}  // namespace
}  // namespace tolvane::load
