#include "server/broadcast.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/net/discovery_message.h"
#include "platform/net/test_peer.h"

// Every datagram stays on loopback: the responder joins and announces on 127.0.0.1, and test
// peers stand in for clients at 127.0.0.2. A peer joined to the group stands in for the LAN.
namespace tolvane {
namespace {

using namespace std::chrono_literals;
using net::EncodeDiscoveryMessage;
using net::TestPeer;

constexpr char kGroupAddress[] = "235.93.145.236";  // the group "TolvaneServer"

// Room for every answer the tests below look for; the answer budget's own tests replace it.
constexpr net::AnswerLimits kRoomy{.per_address = 1000, .per_second = 1000, .kept_for_new = 0};

class BroadcastTest : public ::testing::Test {
 protected:
  BroadcastTest()
      : group_(kGroupAddress, 0, kGroupAddress),
        port_(group_.port()),
        client_("127.0.0.2", 0),
        client_listener_("127.0.0.2", port_) {
    Restart(kRoomy);
  }

  // A new responder with the answer budget `limits`.
  void Restart(net::AnswerLimits limits) {
    responder_.reset();
    responder_ = std::make_unique<Broadcast>(
        BroadcastOptions{.port = port_, .interface_address = "127.0.0.1", .answers = limits});
    EXPECT_TRUE(responder_->IsConnected());
  }

  // Sends `payload` as one datagram from the client to the responder.
  void Ask(std::string payload) { client_.Send("127.0.0.1", port_, std::move(payload)); }

  // The number of answers the client receives: up to `expected` of them waited for generously
  // (a busy machine can be slow to answer), then any more until 300 ms pass without one. Each
  // must be the server's announcement.
  int CountAnswers(int expected) {
    int answers = 0;
    while (auto answer = client_listener_.Next(answers < expected ? 10s : 300ms)) {
      EXPECT_EQ(answer->address, "127.0.0.1");
      EXPECT_EQ(answer->payload, EncodeDiscoveryMessage(1, "TolvaneServer"));
      ++answers;
    }
    return answers;
  }

  TestPeer group_;
  const uint16_t port_;
  std::unique_ptr<Broadcast> responder_;
  TestPeer client_;
  TestPeer client_listener_;  // answers go to the client host's discovery port
};

TEST_F(BroadcastTest, AnswersAnnounceInAnyLetterCaseOnly) {
  // Only the last query is one to answer; the responder handles a sender's datagrams in order.
  Ask(EncodeDiscoveryMessage(0, "announce "));
  Ask(EncodeDiscoveryMessage(0, "announc"));
  Ask(EncodeDiscoveryMessage(0, ""));
  Ask(EncodeDiscoveryMessage(1, "announce"));
  Ask(EncodeDiscoveryMessage(-1, "announce"));
  Ask(EncodeDiscoveryMessage(0, "ANNOUNCE"));
  EXPECT_EQ(CountAnswers(1), 1);
  Ask(EncodeDiscoveryMessage(0, "announce"));
  Ask(EncodeDiscoveryMessage(0, "Announce"));
  EXPECT_EQ(CountAnswers(2), 2);
}

TEST_F(BroadcastTest, AnswersTheFirstQueryOfADatagramThatAsksForAnAnswerOnly) {
  Restart(net::AnswerLimits());
  const std::string ask = EncodeDiscoveryMessage(0, "announce");
  const std::string report_request = EncodeDiscoveryMessage(-100, "");
  const std::string joined = EncodeDiscoveryMessage(-101, "");
  auto repeat = [](const std::string& message, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += message;
    return out;
  };
  const std::string announcement = EncodeDiscoveryMessage(1, "TolvaneServer");
  const std::string report = EncodeDiscoveryMessage(-101, "");
  const struct {
    const char* what;
    std::string datagram;
    std::string answer;
  } cases[] = {
      {"a datagram full of queries", repeat(ask, 4000), announcement},
      {"a datagram full of members joining", repeat(joined, 8000), announcement},
      {"queries that ask nothing, then a report request",
       EncodeDiscoveryMessage(0, "announc") + EncodeDiscoveryMessage(7, "x") +
           EncodeDiscoveryMessage(-1, "announce") + repeat(report_request + ask, 100),
       report},
      {"a query, then report requests", ask + repeat(report_request, 100), announcement},
  };
  // Each case from an address of its own, so that no address's budget is used up.
  int host = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string address = "127.0.0." + std::to_string(host++);
    TestPeer asker(address, 0);
    TestPeer listener(address, port_);
    asker.Send("127.0.0.1", port_, c.datagram);
    auto answer = listener.Next(10s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->payload, c.answer);
    EXPECT_FALSE(listener.Next(300ms)) << "a second answer to one datagram";
  }
}

TEST_F(BroadcastTest, AnswersAFewQueriesOfAnAddressASecondAndANewAddressAtOnce) {
  Restart(net::AnswerLimits());
  const std::string ask = EncodeDiscoveryMessage(0, "announce");
  for (int i = 0; i < 20; ++i) Ask(ask);
  EXPECT_EQ(CountAnswers(3), 3);
  // Another address is answered while the first one is held back.
  TestPeer newcomer("127.0.0.3", 0);
  TestPeer newcomer_listener("127.0.0.3", port_);
  newcomer.Send("127.0.0.1", port_, ask);
  EXPECT_TRUE(newcomer_listener.Next(10s));
  Ask(ask);
  EXPECT_EQ(CountAnswers(0), 0);
  // A second later the first address is answered again.
  std::this_thread::sleep_for(1100ms);
  Ask(ask);
  EXPECT_EQ(CountAnswers(1), 1);
}

TEST_F(BroadcastTest, AnswersANewMemberAndWritesAnnounce) {
  testing::internal::CaptureStdout();
  Ask(EncodeDiscoveryMessage(-101, ""));
  EXPECT_EQ(CountAnswers(1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Announce\n");
}

TEST_F(BroadcastTest, AFloodOfNewMembersWritesAtMostOneLineASecond) {
  testing::internal::CaptureStdout();
  constexpr int kJoins = 50;
  for (int i = 0; i < kJoins; ++i) Ask(EncodeDiscoveryMessage(-101, ""));
  EXPECT_EQ(CountAnswers(kJoins), kJoins);  // every member is still answered
  std::this_thread::sleep_for(1100ms);
  Ask(EncodeDiscoveryMessage(-101, ""));
  EXPECT_EQ(CountAnswers(1), 1);
  std::string out = testing::internal::GetCapturedStdout();
  // The flood gave one line (or two, should it straddle a second); the next says how many
  // lines were left out, and none is lost from the count.
  int lines = 0, counted = 0;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    ++lines;
    ++counted;
    if (line != "Announce") {
      ASSERT_TRUE(line.starts_with("Announce (") && line.ends_with(" more left out)")) << line;
      counted += std::stoi(line.substr(10));
    }
  }
  EXPECT_LE(lines, 3);
  EXPECT_EQ(counted, kJoins + 1);
}

TEST_F(BroadcastTest, KeepsAnsweringPastMalformedDatagrams) {
  const std::string ask = EncodeDiscoveryMessage(0, "announce");
  const struct {
    const char* what;
    std::string datagram;
  } bad[] = {
      {"length 0", std::string(4, '\0')},
      {"length below the head", std::string("\0\0\0\x04\0\0\0\0", 8)},
      {"negative length", std::string("\xFF\xFF\xFF\xFF\0\0\0\0", 8)},
      {"length over the cap", std::string("\x7F\0\0\0\0\0\0\0", 8)},
      {"truncated query", ask.substr(0, 12)},
      {"three bytes", std::string("\0\0\0", 3)},
      {"large message", EncodeDiscoveryMessage(0, std::string(60000, 'a'))},
  };
  // Each bad datagram is followed by a good query, and every good query is answered.
  for (const auto& c : bad) {
    Ask(c.datagram);
    Ask(ask);
  }
  const int good = static_cast<int>(std::size(bad));
  EXPECT_EQ(CountAnswers(good), good);
}

TEST_F(BroadcastTest, IgnoresQueriesFromItsOwnAddress) {
  // Queries through the group, as clients send them; an answer to this host would reach
  // self_listener, the most specific socket on 127.0.0.1 at the discovery port.
  TestPeer self("127.0.0.1", 0);
  TestPeer self_listener("127.0.0.1", port_);
  self.Send(kGroupAddress, port_, EncodeDiscoveryMessage(0, "announce"));
  self.Send(kGroupAddress, port_, EncodeDiscoveryMessage(-101, ""));
  EXPECT_FALSE(self_listener.Next(300ms));
  // The same query from another host through the group is answered.
  client_.Send(kGroupAddress, port_, EncodeDiscoveryMessage(0, "announce"));
  EXPECT_EQ(CountAnswers(1), 1);
}

TEST_F(BroadcastTest, TellsTheGroupWhenItJoinsAnnouncesAndLeaves) {
  auto next = [&] {
    auto m = group_.NextMessage();
    return m ? std::to_string(m->command) + " " + m->data + " from " + m->address : "nothing";
  };
  EXPECT_EQ(next(), "-101  from 127.0.0.1");  // registration
  responder_->Announce();
  EXPECT_EQ(next(), "1 TolvaneServer from 127.0.0.1");
  responder_->Leave();
  EXPECT_EQ(next(), "-1 TolvaneServer from 127.0.0.1");
  responder_->Close();
  EXPECT_EQ(next(), "-1 TolvaneServer from 127.0.0.1");
  // Closed: nothing more goes out, and destroying it adds no second goodbye.
  responder_->Announce();
  responder_->Close();
  responder_.reset();
  EXPECT_FALSE(group_.Next(300ms));
}

TEST_F(BroadcastTest, GoodbyeOnDestruction) {
  EXPECT_TRUE(group_.NextMessage());  // registration
  responder_.reset();
  auto goodbye = group_.NextMessage();
  ASSERT_TRUE(goodbye);
  EXPECT_EQ(goodbye->command, -1);
  EXPECT_EQ(goodbye->data, "TolvaneServer");
}

TEST(BroadcastOptions, EnvironmentOverridesPortAndInterface) {
  const struct {
    const char* port;
    const char* interface;
    uint16_t expected_port;
    std::string expected_interface;
  } cases[] = {
      {nullptr, nullptr, 9989, ""}, {"12345", "127.0.0.1", 12345, "127.0.0.1"},
      {"0", nullptr, 0, ""},        {"65536", nullptr, 9989, ""},
      {"12x", nullptr, 9989, ""},   {"", nullptr, 9989, ""},
  };
  for (const auto& c : cases) {
    if (c.port)
      setenv("TOLVANE_DISCOVERY_PORT", c.port, 1);
    else
      unsetenv("TOLVANE_DISCOVERY_PORT");
    if (c.interface)
      setenv("TOLVANE_DISCOVERY_INTERFACE", c.interface, 1);
    else
      unsetenv("TOLVANE_DISCOVERY_INTERFACE");
    const BroadcastOptions options = BroadcastOptions::FromEnvironment();
    EXPECT_EQ(options.port, c.expected_port) << (c.port ? c.port : "unset");
    EXPECT_EQ(options.interface_address, c.expected_interface);
    EXPECT_EQ(options.group, "TolvaneServer");
  }
  unsetenv("TOLVANE_DISCOVERY_PORT");
  unsetenv("TOLVANE_DISCOVERY_INTERFACE");
}

}  // namespace
}  // namespace tolvane
