// Credentials against the real program: guesses that arrive together are limited as guesses one
// after another are, and a studio's clients sharing one account each keep their token.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "foundation/password.h"
#include "platform/sqlite/sqlite.h"
#include "tests/load/load_fixture.h"

namespace tolvane::load {
namespace {

class CredentialsTest : public LoadTest {
 protected:
  // An enabled account written into the server database beside the running server, as another
  // program would.
  void AddAccount(const std::string& login, const std::string& password) {
    sqlite::Database db(DataFolder() / "tolvaneserver.sqlite");
    db.SetBusyTimeout(10'000);  // the server writes its log beside
    ASSERT_TRUE(db.Connect());
    const std::string seed = NewHashSeed();
    ASSERT_TRUE(db.ExecuteSQL(
        "INSERT INTO Users (Login, HashSeed, PasswordHash, Admin, Disabled, Deleted) VALUES ('" +
        login + "', '" + seed + "', '" + HashPassword(password, seed) + "', 0, 0, 0)"))
        << db.ErrorMessage();
  }
};

// A login request as raw bytes.
std::string LoginBytes(const std::string& user, const std::string& pass) {
  return "POST /api HTTP/1.1\r\nHost: x\r\naction: login\r\nuser: " + user + "\r\npass: " + pass +
         "\r\nContent-Length: 0\r\n\r\n";
}

// Sends each of `requests` from its source, on a connection of its own, all but its last byte;
// then the last bytes one right after another, in order, the very last 2 ms later; answers
// whether each was accepted.
std::vector<bool> ReleaseTogether(
    uint16_t port, const std::vector<std::pair<std::string, std::string>>& requests) {
  std::vector<std::unique_ptr<HttpConnection>> connections;
  for (const auto& [source, bytes] : requests) {
    connections.push_back(std::make_unique<HttpConnection>(port, source));
    EXPECT_TRUE(connections.back()->SendRaw(std::string_view(bytes).substr(0, bytes.size() - 1)));
  }
  for (size_t i = 0; i < requests.size(); ++i) {
    // The last comes a moment after the others, so that its check cannot begin before theirs
    // on a busy machine: one after another, it would be the last.
    if (i + 1 == requests.size()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(connections[i]->SendRaw(
        std::string_view(requests[i].second).substr(requests[i].second.size() - 1)));
  }
  std::vector<bool> accepted;
  for (auto& connection : connections) {
    std::optional<http::Response> answer = connection->ReadResponse();
    accepted.push_back(answer && answer->body.find("\"accepted\"") != std::string::npos);
  }
  return accepted;
}

// 40 wrong guesses and then the right password, released together, for one account's name from
// 41 addresses; or 29 and then the right one from one address (the wrong ones for other names;
// 30 connections, within what one address may hold): one after another, the
// tenth failure refuses the rest, so the right password must be refused too. Before guesses were
// counted when their check began, every guess read the limit before the others were counted and
// the right one was accepted in a third of the rounds.
TEST_F(CredentialsTest, GuessesReleasedTogetherGetNoMoreChecksThanOneAfterAnother) {
  constexpr int kRounds = 10;
  for (const bool one_address : {false, true}) {
    SCOPED_TRACE(one_address ? "from one address" : "for one name");
    const int kWrong = one_address ? 29 : 40;
    int accepted_rounds = 0;
    for (int round = 0; round < kRounds; ++round) {
      const std::string account = "Guessed" + std::to_string(one_address) + std::to_string(round);
      AddAccount(account, "the-right-one");
      const std::string net =
          "127." + std::to_string(10 + one_address) + "." + std::to_string(round) + ".";
      std::vector<std::pair<std::string, std::string>> requests;
      for (int i = 0; i < kWrong; ++i) {
        const std::string source = net + std::to_string(one_address ? 1 : 1 + i);
        const std::string user = one_address ? "nobody" + std::to_string(i) : account;
        requests.emplace_back(source, LoginBytes(user, "wrong-" + std::to_string(i)));
      }
      requests.emplace_back(net + std::to_string(one_address ? 1 : 1 + kWrong),
                            LoginBytes(account, "the-right-one"));
      const std::vector<bool> accepted = ReleaseTogether(port_, requests);
      ASSERT_EQ(accepted.size(), requests.size());
      for (int i = 0; i < kWrong; ++i) EXPECT_FALSE(accepted[i]);
      accepted_rounds += accepted.back();
    }
    EXPECT_EQ(accepted_rounds, 0) << "the right password came after " << kWrong
                                  << " wrong ones and was checked";
  }
}

// 100 clients of one account, each on an address of its own and each with its own token: every
// one keeps its token, where the account's newest 64 alone used to stay.
TEST_F(CredentialsTest, EveryClientOfASharedAccountKeepsItsToken) {
  constexpr int kClients = 100;
  AddAccount("Studio", "shared-pass");
  std::vector<std::unique_ptr<HttpConnection>> clients;
  std::vector<std::string> tokens;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<HttpConnection>(port_, "127.0.20." + std::to_string(1 + i)));
    http::Request login;
    login.method = "POST";
    login.target = "/api";
    login.headers = {{"action", "login"}, {"user", "Studio"}, {"pass", "shared-pass"}};
    std::optional<http::Response> answer = clients.back()->Send(login);
    ASSERT_TRUE(answer);
    const size_t at = answer->body.find("\"token\":\"");
    ASSERT_NE(at, std::string::npos) << answer->body;
    tokens.push_back(answer->body.substr(at + 9, 64));
  }
  int refused = 0;
  for (int i = 0; i < kClients; ++i) {
    http::Request list;
    list.method = "POST";
    list.target = "/api";
    list.headers = {{"action", "library_list"}, {"token", tokens[i]}};
    std::optional<http::Response> answer = clients[i]->Send(list);
    refused += !answer || answer->body.find("\"list\"") == std::string::npos;
  }
  EXPECT_EQ(refused, 0);
}

}  // namespace
}  // namespace tolvane::load
