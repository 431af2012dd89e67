#include "platform/net/discovery_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors/errors.h"

namespace tolvane::net {
namespace {

using namespace std::chrono_literals;
using Clock = DiscoveryAssembler::Clock;

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(DiscoveryMessage, EncodesBigEndianHeadAndData) {
  // The byte examples every client is written against.
  const struct {
    int32_t command;
    std::string data;
    std::string expected;
  } cases[] = {
      {0, "announce", Bytes({0, 0, 0, 0x10, 0, 0, 0, 0}) + "announce"},
      {1, "TolvaneServer", Bytes({0, 0, 0, 0x15, 0, 0, 0, 1}) + "TolvaneServer"},
      {-1, "TolvaneServer", Bytes({0, 0, 0, 0x15, 0xFF, 0xFF, 0xFF, 0xFF}) + "TolvaneServer"},
      {-100, "", Bytes({0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0x9C})},
      {-101, "", Bytes({0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0x9B})},
      {-102, "", Bytes({0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0x9A})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDiscoveryMessage(c.command, c.data), c.expected) << c.command;
  }
  EXPECT_THROW(EncodeDiscoveryMessage(1, std::string(kMaxMessageSize, 'x')), InvalidArgumentError);
}

TEST(DiscoveryMessage, GroupAddressFromName) {
  const struct {
    std::string name;
    std::string address;
  } cases[] = {
      // Published examples: the server's group in any letter case, a name whose hash is
      // negative, and the empty name.
      {"TolvaneServer", "235.93.145.236"},
      {"tolvaneserver", "235.93.145.236"},
      {"TOLVANESERVER", "235.93.145.236"},
      {"LocalDiscoveryGroup", "229.233.128.244"},
      {"", "224.0.0.0"},
      // Multicast addresses stand for themselves, empty numbers included.
      {"239.1.2.3", "239.1.2.3"},
      {"224.0.0.255", "224.0.0.255"},
      {"230..1.", "230..1."},
      {"00000000000239.1.2.3", "00000000000239.1.2.3"},
  };
  for (const auto& c : cases) EXPECT_EQ(HashGroupNameToIP(c.name), c.address) << c.name;

  // Not of that form, so hashed: the result is some other multicast address.
  for (const std::string name :
       {"240.1.2.3", "239.1.2", "239.1.2.3.4", "239.256.0.1", "223.1.1.1", "239.1.2.x"}) {
    const std::string address = HashGroupNameToIP(name);
    EXPECT_NE(address, name);
    const int first = std::stoi(address.substr(0, address.find('.')));
    EXPECT_GE(first, 224) << name;
    EXPECT_LE(first, 239) << name;
  }
}

class AssemblerTest : public ::testing::Test {
 protected:
  std::vector<DiscoveryMessage> Add(const std::string& sender, const std::string& bytes,
                                    Clock::duration after = 0s) {
    now_ += after;
    return assembler_.Add(sender, bytes, now_);
  }

  DiscoveryAssembler assembler_{DiscoveryAssembler::Limits{5s, 3}};
  Clock::time_point now_ = Clock::now();
  const std::string ask_ = EncodeDiscoveryMessage(0, "announce");
  const std::string hello_ = EncodeDiscoveryMessage(1, "TolvaneServer");
};

TEST_F(AssemblerTest, SplitsAndJoinsDatagramsPerSender) {
  // Two messages in one datagram.
  EXPECT_EQ(Add("a", ask_ + hello_),
            (std::vector<DiscoveryMessage>{{0, "announce"}, {1, "TolvaneServer"}}));
  // One message split across datagrams, with another sender's in between: no mixing.
  EXPECT_TRUE(Add("a", ask_.substr(0, 3)).empty());
  EXPECT_TRUE(Add("a", ask_.substr(3, 7)).empty());
  EXPECT_EQ(Add("b", hello_), (std::vector<DiscoveryMessage>{{1, "TolvaneServer"}}));
  EXPECT_EQ(Add("a", ask_.substr(10) + hello_.substr(0, 5)),
            (std::vector<DiscoveryMessage>{{0, "announce"}}));
  EXPECT_EQ(assembler_.pending_bytes("a"), 5u);
  EXPECT_EQ(Add("a", hello_.substr(5)), (std::vector<DiscoveryMessage>{{1, "TolvaneServer"}}));
  EXPECT_EQ(assembler_.pending_senders(), 0u);
}

TEST_F(AssemblerTest, DropsMalformedInputAndKeepsGoing) {
  const struct {
    const char* what;
    std::string datagram;
  } bad[] = {
      // A length of 0 would otherwise be "complete" for ever without consuming anything.
      {"length 0", Bytes({0, 0, 0, 0})},
      {"length below the head", Bytes({0, 0, 0, 7, 0, 0, 0, 0})},
      {"negative length", Bytes({0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0})},
      {"length over the cap", Bytes({0, 1, 0, 1, 0, 0, 0, 0})},
      {"good message then garbage", ask_ + Bytes({0, 0, 0, 3})},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    Add("a", c.datagram);
    EXPECT_EQ(assembler_.pending_bytes("a"), 0u);
    EXPECT_EQ(Add("a", ask_), (std::vector<DiscoveryMessage>{{0, "announce"}}));
  }
}

TEST_F(AssemblerTest, TruncatedDatagramGivesWayToTheNextWholeOne) {
  for (const std::string& truncated : {ask_.substr(0, 2), ask_.substr(0, 6), ask_.substr(0, 12)}) {
    EXPECT_TRUE(Add("a", truncated).empty());
    EXPECT_EQ(Add("a", hello_), (std::vector<DiscoveryMessage>{{1, "TolvaneServer"}}));
    EXPECT_EQ(assembler_.pending_senders(), 0u);
  }
}

TEST_F(AssemblerTest, PartialMessagesExpireAndAreCappedInCount) {
  EXPECT_TRUE(Add("a", ask_.substr(0, 10)).empty());
  // The rest arriving after the idle limit is no longer joined to it.
  EXPECT_TRUE(Add("a", ask_.substr(10), 6s).empty());
  EXPECT_EQ(assembler_.pending_senders(), 0u);
  EXPECT_TRUE(Add("x", ask_.substr(0, 3)).empty());

  // Past three senders with partial messages, the stalest goes.
  Add("b", ask_.substr(0, 3), 1s);
  Add("c", ask_.substr(0, 3), 1s);
  Add("d", ask_.substr(0, 3), 1s);
  EXPECT_EQ(assembler_.pending_senders(), 3u);
  EXPECT_EQ(assembler_.pending_bytes("x"), 0u);
  EXPECT_EQ(Add("d", ask_.substr(3)), (std::vector<DiscoveryMessage>{{0, "announce"}}));
}

}  // namespace
}  // namespace tolvane::net
