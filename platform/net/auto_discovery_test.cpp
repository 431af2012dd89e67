#include "platform/net/auto_discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/test_peer.h"
#include "platform/threads/baton.h"

// Every datagram here stays on loopback: members send and join on 127.0.0.1, and peers stand in
// for other hosts at 127.0.0.2 and 127.0.0.3.
namespace tolvane::net {
namespace {

using namespace std::chrono_literals;

constexpr char kGroup[] = "239.255.77.1";

// Records its events as text lines, noting whether the baton was held.
class RecordingMember : public AutoDiscovery {
 public:
  explicit RecordingMember(uint16_t port) : AutoDiscovery("127.0.0.1") {
    Bind(port);
    Register(kGroup);
    StartReceiving();
  }
  ~RecordingMember() override { Close(); }

  // Waits for the next event line; "" on time-out.
  std::string NextEvent() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 3s, [&] { return !events_.empty(); })) return "";
    std::string e = events_.front();
    events_.erase(events_.begin());
    return e;
  }

  std::vector<std::string> errors() {
    std::lock_guard lock(mu_);
    return errors_;
  }

 protected:
  void Event_MemberJoined(const std::string& address) override { Record("joined " + address); }
  void Event_MemberLeft(const std::string& address) override { Record("left " + address); }
  void Event_ReceivedMessage(const std::string& address, int32_t command,
                             const std::string& data) override {
    Record("message " + address + " " + std::to_string(command) + " " + data);
  }
  void Event_Error(const std::string& message) override {
    std::lock_guard lock(mu_);
    errors_.push_back(message);
  }

 private:
  void Record(std::string line) {
    if (!Baton::Global().HeldByCurrentThread()) line += " (without baton)";
    std::lock_guard lock(mu_);
    events_.push_back(std::move(line));
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::vector<std::string> errors_;
};

TEST(AutoDiscovery, ReportsItselfOnRegisteringAndAnswersReportRequests) {
  TestPeer group(kGroup, 0, kGroup);  // joined first, so it hears the report at Register
  const uint16_t port = group.port();
  RecordingMember member(port);
  ASSERT_TRUE(member.IsConnected());
  EXPECT_EQ(member.port(), port);
  EXPECT_EQ(member.local_address(), "127.0.0.1");

  auto report = group.NextMessage();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->command, kMemberReportCommand);
  EXPECT_EQ(report->address, "127.0.0.1");
  // Its own report reaches the member too (loop-back delivery).
  EXPECT_EQ(member.NextEvent(), "joined 127.0.0.1");

  // Answers go to the bound port of the asking host, not to the port it asked from.
  TestPeer asker("127.0.0.2", 0);
  TestPeer listener("127.0.0.2", port);
  asker.Send("127.0.0.1", port, EncodeDiscoveryMessage(kReportRequestCommand, ""));
  auto answer = listener.Next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->address, "127.0.0.1");
  EXPECT_EQ(answer->payload, EncodeDiscoveryMessage(kMemberReportCommand, ""));
  EXPECT_FALSE(asker.Next(200ms));
}

TEST(AutoDiscovery, RaisesEventsUnderTheBaton) {
  RecordingMember member(0);
  EXPECT_EQ(member.NextEvent(), "joined 127.0.0.1");  // its own report at Register
  TestPeer other("127.0.0.3", 0);
  // Several messages in one datagram, then one split over two.
  other.Send("127.0.0.1", member.port(),
             EncodeDiscoveryMessage(kMemberReportCommand, "") +
                 EncodeDiscoveryMessage(kMemberLeaveCommand, "") + EncodeDiscoveryMessage(7, "x"));
  const std::string split = EncodeDiscoveryMessage(-5, "two parts");
  other.Send("127.0.0.1", member.port(), split.substr(0, 11));
  other.Send("127.0.0.1", member.port(), split.substr(11));
  EXPECT_EQ(member.NextEvent(), "joined 127.0.0.3");
  EXPECT_EQ(member.NextEvent(), "left 127.0.0.3");
  EXPECT_EQ(member.NextEvent(), "message 127.0.0.3 7 x");
  EXPECT_EQ(member.NextEvent(), "message 127.0.0.3 -5 two parts");
}

TEST(AutoDiscovery, PortTakenLeavesAnUnconnectedMember) {
  // A socket bound without address reuse keeps the port to itself.
  const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);

  RecordingMember member(ntohs(address.sin_port));
  EXPECT_FALSE(member.IsConnected());
  EXPECT_EQ(member.port(), 0);
  EXPECT_EQ(member.group_name(), "");  // Register did nothing, so there is no group to send to
  EXPECT_EQ(member.errors().size(), 1u);
  member.SendMessageToGroup(1, "x");
  member.SendMessageToIndividual("127.0.0.1", 1, "x");
  ::close(holder);
}

}  // namespace
}  // namespace tolvane::net
