// Summaries of a large library: one whose client has gone stops building, and a server stopped
// with such summaries running ends within its time (the fixture waits 30 s, less than the quit
// time-out) with every waiting client given the whole list or nothing.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings.h"
#include "foundation/text_cipher.h"
#include "tests/load/load_fixture.h"

namespace tolvane::load {
namespace {

constexpr int kColours = 60'000;
constexpr char kGone[] = "stopped: the client has gone or the server is stopping";

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class LargeSummaryTest : public LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    ASSERT_EQ(AdminClient().Call("new_library", {{"name", "Large"}}).Result(), "success");
    ASSERT_NO_FATAL_FAILURE(
        AddSpectralColours("Large", kColours, [](int i) { return "Colour " + std::to_string(i); }));
    token_ = AdminClient().Call("login", {}).json.TextOr("token", "");
    ASSERT_FALSE(token_.empty());
  }

  std::string LogText() const {
    std::ifstream log(DataFolder() / "log.txt", std::ios::binary);
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
  }

  // Waits up to `seconds` for the log to say `count` times that a summary stopped.
  bool WaitForStops(size_t count, int seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Occurrences(LogText(), kGone) < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // Sends a summary request of the library under `ill` (a variant no one asked for yet, so it
  // is built) and leaves without reading the answer.
  void AskAndLeave(const std::string& ill) const {
    HttpConnection connection(port_);
    ASSERT_TRUE(
        connection.SendRaw("POST /api HTTP/1.1\r\nHost: x\r\naction: library_colors\r\n"
                           "client_api: 1\r\ntoken: " +
                           token_ + "\r\nlibrary: " + HexText("Large") + "\r\nill: " + ill +
                           "\r\nContent-Length: 0\r\n\r\n"));
    connection.Close();
  }

  std::string token_;
};

TEST_F(LargeSummaryTest, ASummaryWhoseClientHasGoneStops) {
  const std::vector<std::string> illuminants = {"D65", "A", "C"};
  for (const std::string& ill : illuminants) ASSERT_NO_FATAL_FAILURE(AskAndLeave(ill));
  EXPECT_TRUE(WaitForStops(illuminants.size(), 30)) << LogText().substr(0, 4000);
  // Nothing of them is left behind: the library is listed whole.
  std::optional<std::vector<std::string>> names = AdminClient().ColourNames("Large");
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->size(), static_cast<size_t>(kColours));
}

// The client whose request started a summary leaves while others wait for it: the build goes on
// for them (run by one of them, or started again), and each gets the whole list.
TEST_F(LargeSummaryTest, WaitersGetTheWholeListWhenTheClientThatStartedItLeaves) {
  constexpr int kWaiters = 4;
  HttpConnection leaver(port_);
  ASSERT_TRUE(leaver.SendRaw("POST /api HTTP/1.1\r\nHost: x\r\naction: library_colors\r\n"
                             "client_api: 1\r\ntoken: " +
                             token_ + "\r\nlibrary: " + HexText("Large") +
                             "\r\nill: D55\r\nContent-Length: 0\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // its build under way
  std::vector<std::optional<size_t>> listed(kWaiters);
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      ApiClient client = AdminClient();
      ApiAnswer answer = client.Call("library_colors", {{"library", "Large"}}, "", {{"ill", "D55"}});
      const Json* list = answer.json.IsObject() ? answer.json.Find("list") : nullptr;
      if (list && list->IsString())
        listed[i] = Occurrences(DecryptText(list->String(), SettingValue(kLibraryColorsKey)),
                                "\"name\":");
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  leaver.Close();
  for (auto& waiter : waiters) waiter.join();
  for (int i = 0; i < kWaiters; ++i) {
    ASSERT_TRUE(listed[i].has_value()) << i;
    EXPECT_EQ(*listed[i], static_cast<size_t>(kColours)) << i;
  }
  EXPECT_TRUE(WaitForStops(1, 30)) << "the client that left was not seen to leave";
}

TEST_F(LargeSummaryTest, AServerStoppedWhileLargeSummariesRunEndsInTime) {
  const std::vector<std::string> waiting = {"D50", "D65", "A", "C"};
  // The colours each waiting client was given; none when no answer came.
  std::vector<std::optional<size_t>> listed(waiting.size());
  std::vector<std::thread> clients;
  for (size_t i = 0; i < waiting.size(); ++i) {
    clients.emplace_back([&, i] {
      ApiClient client = AdminClient();
      ApiAnswer answer =
          client.Call("library_colors", {{"library", "Large"}}, "", {{"ill", waiting[i]}});
      if (answer.status == 0) return;  // no answer: the server stopped first
      const Json* list = answer.json.IsObject() ? answer.json.Find("list") : nullptr;
      // Counted by the colours' names in the deciphered text, without parsing it whole.
      listed[i] = !list || !list->IsString()
                      ? 0
                      : Occurrences(DecryptText(list->String(), SettingValue(kLibraryColorsKey)),
                                    "\"name\":");
    });
  }
  for (const char* ill : {"D55", "D75", "F2", "F7", "F11"})
    ASSERT_NO_FATAL_FAILURE(AskAndLeave(ill));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  StopServer(SIGINT);  // fails when the server has not ended within the fixture's 30 s
  for (auto& client : clients) client.join();
  for (size_t i = 0; i < waiting.size(); ++i) {
    if (listed[i]) EXPECT_EQ(*listed[i], static_cast<size_t>(kColours)) << waiting[i];
  }
}

}  // namespace
}  // namespace tolvane::load
