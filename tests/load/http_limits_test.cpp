// Requests that break the web host's limits, sent without credentials to the real program: a
// field larger than the parser can hold, a trailer or a chunk's size line that outgrows the head
// limit or never ends. Each gets its answer and ends its own connection; the program serves on.
#include <signal.h>

#include <optional>
#include <string>

#include "tests/load/load_fixture.h"

namespace tolvane::load {
namespace {

const std::string kChunkedAction =
    "POST /api HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kChunkedPage = "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";

class HttpLimitsTest : public LoadTest {
 protected:
  // The status of the answer to `raw`, sent on a connection of its own; 0 when none came. An
  // answer must not wait for the end of a line that never ends: the wait is far below the
  // program's read time-out.
  int StatusOf(const std::string& raw) {
    HttpConnection connection(port_);
    if (!connection.SendRaw(raw)) return 0;
    std::optional<http::Response> answer = connection.ReadResponse(20'000);
    return answer ? answer->status : 0;
  }

  // The program runs and signs in a new client.
  void ExpectServing() {
    ASSERT_TRUE(server_->Running()) << server_->StandardError();
    EXPECT_EQ(AdminClient().Call("login", {}).Result(), "accepted");
  }

  struct Case {
    const char* what;
    std::string raw;
    int status;
  };
  void ExpectAnswers(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(StatusOf(c.raw), c.status);
      ExpectServing();
    }
  }
};

TEST_F(HttpLimitsTest, TrailersAndChunkLinesAreHeldToTheHeadLimit) {
  const std::string never_ended(2 * 1024 * 1024, 'v');
  ExpectAnswers({
      {"a trailer field as large as a field can be",
       kChunkedAction + "0\r\nT: " + std::string(65'534, 'v') + "\r\n\r\n", 431},
      {"the same to the portal", kChunkedPage + "0\r\nT: " + std::string(65'534, 'v') + "\r\n\r\n",
       431},
      {"a trailer that never ends", kChunkedAction + "0\r\nT: " + never_ended, 431},
      {"a chunk extension that never ends", kChunkedAction + "5;e=" + never_ended, 400},
  });
}

TEST_F(HttpLimitsTest, FieldsLargerThanTheParserHoldsAreAnsweredUnderALargeHeadLimit) {
  StopServer(SIGINT);
  server_args_ = {"--buffersize=100000"};
  StartServer();
  ExpectAnswers({
      {"a trailer field", kChunkedAction + "0\r\nT: " + std::string(65'534, 'v') + "\r\n\r\n",
       431},
      {"a header field",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70'000, 'h') + "\r\n\r\n", 431},
      {"a trailer within the limit",
       kChunkedPage + "0\r\nT: " + std::string(60'000, 'v') + "\r\n\r\n", 200},
  });
}

}  // namespace
}  // namespace tolvane::load
