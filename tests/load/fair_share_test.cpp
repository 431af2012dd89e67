// Hostile clients inside a studio's own network, where honest clients share one /24 and many
// share one account, against the shares each principal keeps: an account's writes beside
// strangers' and another account's held bodies, a shared account's kept connections beside an
// attacker holding idle ones, the studio's network beside a thousand attacking ones, and its
// new clients' discovery beside queries forged from sources never seen before.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/load/load_fixture.h"

namespace tolvane::load {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kLibrary[] = "Kept";
constexpr char kWorker[] = "Worker";
constexpr char kWorkerPassword[] = "worker-secret";
constexpr char kStudioPassword[] = "studio-secret";

// "127.<a>.<b>.<host>" for each host of [first, last].
std::vector<std::string> Hosts(int a, int b, int first, int last) {
  std::vector<std::string> hosts;
  for (int host = first; host <= last; ++host)
    hosts.push_back("127." + std::to_string(a) + "." + std::to_string(b) + "." +
                    std::to_string(host));
  return hosts;
}

std::string RawHead(const std::string& action, const std::string& credentials, uint64_t length) {
  return "POST /api HTTP/1.1\r\nHost: x\r\naction: " + action + "\r\n" + credentials +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string NameAndPassword(const std::string& user, const std::string& password) {
  return "user: " + user + "\r\npass: " + password + "\r\n";
}

// Runs `work(i)` for i in [0, count) on `threads` threads.
void InParallel(size_t count, size_t threads, const std::function<void(size_t)>& work) {
  std::vector<std::thread> running;
  for (size_t t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      for (size_t i = t; i < count; i += threads) work(i);
    });
  for (auto& thread : running) thread.join();
}

class FairShareTest : public LoadTest {
 protected:
  // Before the server starts, so that it inherits the limit: the attacks need thousands of
  // descriptors, the server those of every slot.
  FairShareTest() { RaiseDescriptorLimit(); }

  // Each test starts the server with the options it needs (Start).
  void SetUp() override {}

  // Starts the server with `args` and makes the library every client uses.
  void Start(std::vector<std::string> args) {
    server_args_ = std::move(args);
    StartServer();
    if (HasFatalFailure()) return;
    HttpConnection probe(port_, "127.0.0.2");
    if (!probe.SendRaw("")) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    ApiClient client = AdminClient();
    ASSERT_EQ(client.Call("new_library", {{"name", kLibrary}}).Result(), "success");
  }

  // The ordinary accounts "Studio0" and on that a studio's clients share.
  void AddStudioAccounts(size_t count) {
    for (size_t a = 0; a < count; ++a) {
      AddAccount("Studio" + std::to_string(a), kStudioPassword, false);
      if (HasFatalFailure()) return;
    }
  }

  // A token of `user`, from a login of its own.
  std::string TokenOf(const std::string& user, const std::string& password) {
    HttpConnection connection(port_);
    http::Request login;
    login.method = "POST";
    login.target = "/api";
    login.headers = {{"action", "login"}, {"user", user}, {"pass", password}};
    std::optional<http::Response> answer = connection.Send(login);
    return answer ? Json::Parse(answer->body).TextOr("token", "") : std::string();
  }
};

// Bodies of 4 MiB less a byte, all sent but their last byte and held, from `sources`
// (`each` connections an address), without credentials or as one ordinary account (a login on
// the connection first, then its name and password in the body's head).
struct BodyAttack {
  const char* name;
  std::vector<std::string> sources;
  size_t each;
  bool account;
  // What the attack may hold of the body budget: one network's share, the strangers' part, or
  // one account's share.
  long share_kib;
};

void PrintTo(const BodyAttack& attack, std::ostream* out) { *out << attack.name; }

class HeldBodiesTest : public FairShareTest, public testing::WithParamInterface<BodyAttack> {};

TEST_P(HeldBodiesTest, LeaveAnAccountsWritesAndStayWithinTheBudget) {
  const BodyAttack& attack = GetParam();
  const size_t connections = attack.sources.size() * attack.each;
  if (!HasDescriptorsFor(connections)) GTEST_SKIP() << "too few descriptors";
  Start({});
  if (HasFatalFailure() || IsSkipped()) return;
  AddAccount(kWorker, kWorkerPassword, false);
  if (HasFatalFailure()) return;
  const std::string token = TokenOf(kAdminUser, kAdminPassword);
  ASSERT_FALSE(token.empty());
  const long idle_kib = ServerResidentKib();

  constexpr uint64_t kLength = (4u << 20) - 1;
  const std::string credentials =
      attack.account ? NameAndPassword(kWorker, kWorkerPassword) : std::string();
  const std::string head = RawHead("add_colors", credentials + "library: Kept\r\n", kLength);
  const std::string login = RawHead("login", NameAndPassword(kWorker, kWorkerPassword), 0);
  const std::string body(kLength - 1, 'x');
  std::atomic<long> peak_kib{idle_kib};
  std::atomic<bool> attacking{true};
  std::thread sampler([&] {
    while (attacking) {
      peak_kib = std::max(peak_kib.load(), ServerResidentKib());
      std::this_thread::sleep_for(50ms);
    }
  });
  std::vector<std::unique_ptr<HttpConnection>> held(connections);
  InParallel(connections, 8, [&](size_t i) {
    held[i] = std::make_unique<HttpConnection>(port_, attack.sources[i / attack.each]);
    HttpConnection& connection = *held[i];
    if (attack.account) {
      std::optional<http::Response> answer;
      if (connection.SendRaw(login)) answer = connection.ReadResponse(5'000);
      if (!answer || answer->body.find("\"accepted\"") == std::string::npos) return;
    }
    // A refused body ends its connection: the rest of it may not be sent.
    if (connection.SendRaw(head)) connection.SendRaw(body);
  });
  // The bodies are held: the administrator writes 37 KB of colours on a new connection each
  // time, its token or its name and password in the head.
  std::vector<std::string> names;
  for (int i = 0; i < 640; ++i) names.push_back("Colour " + std::to_string(i));
  int written = 0;
  std::string refused;
  for (int i = 0; i < 16; ++i) {
    for (std::string& name : names) name = "W" + std::to_string(i) + name.substr(name.find(' '));
    http::Request add;
    add.method = "POST";
    add.target = "/api";
    add.headers = {{"action", "add_colors"}, {"library", kLibrary}};
    if (i % 2 == 0)
      add.headers.push_back({"token", token});
    else
      add.headers.insert(add.headers.end(), {{"user", kAdminUser}, {"pass", kAdminPassword}});
    add.body = LabColoursBody(names);
    ASSERT_GT(add.body.size(), size_t(36'000));
    HttpConnection connection(port_, "127.0.0.1");
    std::optional<http::Response> answer = connection.Send(add);
    if (answer && answer->body.find("\"complete\"") != std::string::npos)
      ++written;
    else
      refused += (answer ? std::to_string(answer->status) : std::string("none")) + " ";
  }
  attacking = false;
  sampler.join();
  size_t attack_refused = 0;
  for (auto& connection : held) {
    std::optional<http::Response> answer;
    if (connection) answer = connection->ReadResponse(10);
    if (answer && answer->status == 503) ++attack_refused;
  }

  EXPECT_EQ(written, 16) << "the administrator's writes refused: " << refused;
  EXPECT_GT(attack_refused, 0u) << "the attack did not fill its share";
  // What the held bodies cost beyond their share: the read buffers and allocator pieces of
  // the attack's connections, and what the administrator's writes use (20-50 MiB measured).
  constexpr long kOverheadKib = 64 * 1024;
  EXPECT_LT(peak_kib - idle_kib, attack.share_kib + kOverheadKib)
      << "resident size while bodies were held: " << peak_kib / 1024 << " MiB, " << idle_kib / 1024
      << " MiB idle";
  std::cout << "resident size while bodies were held: " << peak_kib / 1024 << " MiB, "
            << idle_kib / 1024 << " MiB idle\n";
}

std::vector<std::string> Repeat(const std::vector<std::string>& sources, size_t networks) {
  std::vector<std::string> all;
  for (size_t n = 0; n < networks; ++n)
    for (const std::string& source : sources)
      all.push_back("127.0." + std::to_string(10 + n) + source.substr(source.rfind('.')));
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, HeldBodiesTest,
    testing::Values(BodyAttack{"StrangersFromOneAddress", {"127.0.0.2"}, 20, false, 16 * 1024},
                    BodyAttack{"StrangersFromEightNetworks", Repeat(Hosts(0, 0, 2, 3), 8), 8, false,
                               64 * 1024},
                    BodyAttack{"OneOrdinaryAccount", Hosts(0, 1, 1, 3), 32, true, 64 * 1024}),
    [](const testing::TestParamInfo<BodyAttack>& info) { return info.param.name; });

// Idle connections from each of `sources`, up to `each`, opened again as the server ends them,
// until `end` (one thread).
void HoldIdle(uint16_t port, const std::vector<std::string>& sources, size_t each,
              Clock::time_point end) {
  std::vector<std::vector<std::unique_ptr<HttpConnection>>> held(sources.size());
  while (Clock::now() < end) {
    for (size_t s = 0; s < sources.size(); ++s) {
      std::erase_if(held[s], [](const auto& c) { return c->EndedByServer(); });
      for (int n = 0; n < 4 && held[s].size() < each; ++n) {
        auto connection = std::make_unique<HttpConnection>(port, sources[s]);
        if (!connection->SendRaw("")) break;
        held[s].push_back(std::move(connection));
      }
    }
    std::this_thread::sleep_for(50ms);
  }
}

// A studio's colour clients: each its own address and its own token of one of a few shared
// accounts ("Studio0", ...), and its own kept connection asking for the library's colours
// every 2 s. Every call must be answered on that connection.
class StudioClients {
 public:
  // Logs each client in as one of `accounts` accounts (AddStudioAccounts) and asks once.
  StudioClients(uint16_t port, const std::vector<std::string>& sources, size_t accounts);
  bool LoggedIn() const {
    return std::ranges::none_of(clients_, [](const Client& c) { return c.token.empty(); });
  }

  // Asks every 2 s until `end`.
  void AskUntil(Clock::time_point end) {
    std::vector<std::thread> asking;
    for (size_t t = 0; t < 8; ++t)
      asking.emplace_back([&, t] {
        for (auto round = Clock::now(); round < end; round += 2s) {
          std::this_thread::sleep_until(round);
          for (size_t i = t; i < clients_.size(); i += 8) {
            HttpConnection& connection = *clients_[i].connection;
            std::optional<http::Response> answer;
            if (connection.SendRaw(clients_[i].ask)) answer = connection.ReadResponse(5'000);
            ++calls;
            if (!answer || answer->status != 200) {
              ++failed;
              connection.Close();  // the next call opens a new one
            }
          }
        }
      });
    for (auto& thread : asking) thread.join();
  }

  std::atomic<int> calls{0}, failed{0};

 private:
  struct Client {
    std::unique_ptr<HttpConnection> connection;
    std::string token, ask;
  };
  std::vector<Client> clients_;
};

StudioClients::StudioClients(uint16_t port, const std::vector<std::string>& sources,
                             size_t accounts)
    : clients_(sources.size()) {
  InParallel(sources.size(), 8, [&](size_t i) {
    const std::string account = "Studio" + std::to_string(i % accounts);
    Client& client = clients_[i];
    client.connection = std::make_unique<HttpConnection>(port, sources[i]);
    std::optional<http::Response> login;
    if (client.connection->SendRaw(RawHead("login", NameAndPassword(account, kStudioPassword), 0)))
      login = client.connection->ReadResponse(5'000);
    if (login) client.token = Json::Parse(login->body).TextOr("token", "");
    client.ask =
        RawHead("library_colors",
                "library: " + std::string(kLibrary) + "\r\ntoken: " + client.token + "\r\n", 0);
    std::optional<http::Response> first;
    if (client.connection->SendRaw(client.ask)) first = client.connection->ReadResponse(5'000);
  });
}

// Clients sharing accounts, each its own address of the studio's /24 (127.0.3.0/24), while an
// attacker from `attackers` addresses of that /24 holds idle connections (opened again as they
// end).
struct SharedAccounts {
  const char* name;
  std::vector<std::string> server_args;
  size_t clients, accounts, attackers;
};

void PrintTo(const SharedAccounts& c, std::ostream* out) { *out << c.name; }

class SharedAccountTest : public FairShareTest,
                          public testing::WithParamInterface<SharedAccounts> {};

TEST_P(SharedAccountTest, KeepTheirConnectionsBesideAnAttackersIdleOnes) {
  const SharedAccounts& c = GetParam();
  if (!HasDescriptorsFor(c.clients + c.attackers * 32)) GTEST_SKIP() << "too few descriptors";
  Start(c.server_args);
  if (HasFatalFailure() || IsSkipped()) return;
  AddStudioAccounts(c.accounts);
  if (HasFatalFailure()) return;
  StudioClients studio(port_, Hosts(0, 3, 1, int(c.clients)), c.accounts);
  ASSERT_TRUE(studio.LoggedIn());
  const auto end = Clock::now() + 14s;
  std::thread attacker(
      [&] { HoldIdle(port_, Hosts(0, 3, 254 - int(c.attackers) + 1, 254), 32, end); });
  studio.AskUntil(end);
  attacker.join();
  EXPECT_EQ(studio.failed, 0) << "of " << studio.calls << " calls of the studio's clients";
}

INSTANTIATE_TEST_SUITE_P(
    Studios, SharedAccountTest,
    testing::Values(SharedAccounts{"FortyClientsOfOneAccount", {"--maxsockets=256"}, 40, 1, 10},
                    SharedAccounts{"TwoHundredClientsOfFourAccounts", {}, 200, 4, 33}),
    [](const testing::TestParamInfo<SharedAccounts>& info) { return info.param.name; });

TEST_F(FairShareTest, TheStudiosNetworkOutlastsAThousandAttackingOnes) {
  // 1,100 networks of one idle connection each, opened again as they end, more than the
  // slots; meanwhile the studio's 40 clients of one account keep their connections, and four
  // of its machines each open a new connection for a login, one after another.
  constexpr int kNetworks = 1100;
  if (!HasDescriptorsFor(kNetworks + 100)) GTEST_SKIP() << "too few descriptors";
  Start({});
  if (HasFatalFailure() || IsSkipped()) return;
  AddStudioAccounts(1);
  if (HasFatalFailure()) return;
  StudioClients studio(port_, Hosts(0, 3, 1, 40), 1);
  ASSERT_TRUE(studio.LoggedIn());
  std::vector<std::string> attackers;
  for (int i = 0; i < kNetworks; ++i)
    attackers.push_back("127." + std::to_string(20 + i / 250) + "." + std::to_string(i % 250) +
                        ".1");
  const auto end = Clock::now() + 14s;
  std::thread attacker([&] { HoldIdle(port_, attackers, 1, end); });
  std::atomic<int> logins{0}, refused{0};
  std::vector<std::thread> newcomers;
  for (const std::string& source : Hosts(0, 3, 100, 103))
    newcomers.emplace_back([&, source] {
      const std::string login = RawHead("login", NameAndPassword("Studio0", kStudioPassword), 0);
      while (Clock::now() < end) {
        HttpConnection connection(port_, source);
        std::optional<http::Response> answer;
        if (connection.SendRaw(login)) answer = connection.ReadResponse(5'000);
        ++logins;
        if (!answer || answer->body.find("\"accepted\"") == std::string::npos) ++refused;
        std::this_thread::sleep_for(20ms);
      }
    });
  studio.AskUntil(end);
  for (auto& thread : newcomers) thread.join();
  attacker.join();
  EXPECT_EQ(refused, 0) << "of " << logins << " logins on new connections of the studio";
  EXPECT_EQ(studio.failed, 0) << "of " << studio.calls << " calls of the studio's clients";
}

TEST_F(FairShareTest, DiscoveryAnswersNewClientsWhileEveryQueryOfAFloodComesFromANewSource) {
  Start({});
  if (HasFatalFailure() || IsSkipped()) return;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(discovery_port_);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string ask("\0\0\0\x10\0\0\0\0announce", 16);
  auto send_to_server = [&](int fd) {
    sendto(fd, ask.data(), ask.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
  };
  // Queries from addresses of other networks, each from one never seen before.
  std::atomic<bool> flooding{true};
  std::atomic<int> forged{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 4; ++t)
    flood.emplace_back([&, t] {
      for (uint32_t i = t; flooding; i += 4) {
        const std::string source = "127." + std::to_string(1 + i / 65024 % 200) + "." +
                                   std::to_string(i / 254 % 256) + "." +
                                   std::to_string(1 + i % 254);
        const int fd = BoundDatagramSocket(source, discovery_port_);
        if (fd < 0) continue;
        send_to_server(fd);
        close(fd);
        ++forged;
      }
    });
  // The flood's first seconds, while it reaches its full rate.
  std::this_thread::sleep_for(3s);
  // Ten clients of the server's own network start, each asking again every 200 ms until it
  // is answered, as a client does when an answer may have been lost.
  std::vector<int> clients;
  for (const std::string& address : Hosts(0, 0, 2, 11))
    if (const int fd = BoundDatagramSocket(address, discovery_port_); fd >= 0)
      clients.push_back(fd);
  ASSERT_EQ(clients.size(), 10u);
  std::vector<bool> answered(clients.size(), false);
  const auto end = Clock::now() + 3s;
  while (Clock::now() < end && std::ranges::count(answered, false) > 0) {
    for (size_t i = 0; i < clients.size(); ++i) {
      char buffer[2048];
      if (recv(clients[i], buffer, sizeof buffer, MSG_DONTWAIT) >= 0) answered[i] = true;
      if (!answered[i]) send_to_server(clients[i]);
    }
    std::this_thread::sleep_for(200ms);
  }
  flooding = false;
  for (auto& thread : flood) thread.join();
  for (int fd : clients) close(fd);
  EXPECT_EQ(std::ranges::count(answered, true), 10)
      << "new clients answered beside " << forged << " queries from new sources";
}

}  // namespace
}  // namespace tolvane::load
