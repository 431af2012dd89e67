// How long a failed client API "login" takes for an account that exists and for a login name
// without one, in process (no sockets, whose noise would hide a few microseconds): the two must
// not tell an attacker which accounts exist. The goal is a ratio of the medians within the
// run-to-run spread (about 1.0); before the missing account hashed a stand-in, the existing one
// took 13-17 µs longer.
//
// The throttle is reset before every login, so that each one is checked in full; both cases pay
// the same for the reset.
//
// BM_FailedLoginOverHttp does the same against the real server program on loopback: one client
// at a time on kept-alive connections, an existing and a missing account in turn, each name once
// a run (at most 9 runs a minute) and each source address (127.<run>.x.y) below its own
// throttle, so that every login is checked in full as an attacker's would be. It reports the
// medians and the tenth and ninetieth percentiles of each; the goal is the same ratio of the
// medians.
// Run from the build folder: bench/login_timing_bench --benchmark_repetitions=5
// bench_links: server platform_files load_support
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/login_throttle.h"
#include "foundation/server_database.h"
#include "foundation/server_log.h"
#include "platform/files/temp_folder.h"
#include "platform/sqlite/sqlite.h"
#include "platform/threads/baton.h"
#include "server/app.h"
#include "tests/load/api_client.h"
#include "tests/load/server_process.h"

namespace tolvane {
namespace {

constexpr int kAccounts = 1000;

// An application opened on a folder of its own with kAccounts accounts "user0" ... .
class LoginBench {
 public:
  LoginBench() {
    setenv("TOLVANE_SHARED_DATA", folder_.path().c_str(), 1);
    setenv("TOLVANE_DISCOVERY_PORT", "0", 1);
    setenv("TOLVANE_DISCOVERY_INTERFACE", "127.0.0.1", 1);
    setenv("TOLVANE_INITIAL_ADMIN_PASSWORD", "bench-admin", 1);
    BatonHolder hold;
    app_.Event_Opening({});
    for (int i = 0; i < kAccounts; ++i)
      CreateUser(ServerContext::Global(), *app_.db(), "user" + std::to_string(i), "right-one",
                 false);
  }

  // One failed login of `user`, answered as the web host would have it answered.
  void FailedLogin(const std::string& user) {
    http::Request request;
    request.method = "POST";
    request.target = "/api";
    request.headers = {{"action", "login"}, {"user", user}, {"pass", "wrong-guess"}};
    request.remote_address = "192.0.2.7";
    http::Response response;
    BatonHolder hold;
    LoginThrottle::Global().ResetForTesting();
    app_.Event_HandleURL(request, response);
    benchmark::DoNotOptimize(response.body);
  }

 private:
  files::TempFolder folder_{"login-timing-bench"};
  App app_;
};

LoginBench& Bench() {
  static LoginBench* const bench = new LoginBench();  // used until exit
  return *bench;
}

void BM_FailedLogin(benchmark::State& state, bool existing) {
  LoginBench& bench = Bench();
  std::vector<std::string> names;
  for (int i = 0; i < kAccounts; ++i)
    names.push_back((existing ? "user" : "nobody") + std::to_string(i));
  size_t i = 0;
  for (auto _ : state) bench.FailedLogin(names[i++ % names.size()]);
}
BENCHMARK_CAPTURE(BM_FailedLogin, existing_account, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FailedLogin, missing_account, false)->Unit(benchmark::kMicrosecond);

// The server program on a folder of its own whose database holds kAccounts accounts "user0" ...
// (made between a first start, which makes the database, and the second).
class HttpLoginBench {
 public:
  HttpLoginBench() {
    {
      load::ServerProcess first(folder_.path(), load::FreeTcpPort(), load::FreeUdpPort());
      if (!first.WaitUntilReady()) {
        error_ = "the server did not start: " + first.StandardError();
        return;
      }
      first.Stop(SIGINT);
    }
    {
      BatonHolder hold;
      ServerContext context;
      context.SetFolder(folder_.path());
      sqlite::Database db(folder_.path() / "Tolvane Server" / "tolvaneserver.sqlite");
      if (!db.Connect()) {
        error_ = "the server database cannot be opened";
        return;
      }
      for (int i = 0; i < kAccounts; ++i)
        CreateUser(context, db, "user" + std::to_string(i), "right-one", false);
    }
    server_ = std::make_unique<load::ServerProcess>(folder_.path(), load::FreeTcpPort(),
                                                    load::FreeUdpPort());
    if (!server_->WaitUntilReady()) error_ = "the server did not start again";
  }
  ~HttpLoginBench() {
    if (server_) server_->Stop(SIGINT);
  }
  const std::string& error() const { return error_; }
  uint16_t port() const { return server_->port(); }

 private:
  files::TempFolder folder_{"login-timing-http-bench"};
  std::unique_ptr<load::ServerProcess> server_;
  std::string error_;
};

// Made by the first run, stopped at exit.
std::unique_ptr<HttpLoginBench> g_http_bench;
int g_http_runs = 0;

void BM_FailedLoginOverHttp(benchmark::State& state) {
  if (!g_http_bench) g_http_bench = std::make_unique<HttpLoginBench>();
  HttpLoginBench* const bench = g_http_bench.get();
  const int run = ++g_http_runs;
  if (!bench->error().empty()) {
    state.SkipWithError(bench->error().c_str());
    return;
  }
  // Below both throttles: 8 logins an address, each name once a run.
  constexpr int kPerAddress = 8;
  std::vector<double> existing, missing;
  for (auto _ : state) {
    existing.clear();
    missing.clear();
    for (int first = 0; first < kAccounts; first += kPerAddress / 2) {
      const int n = first / (kPerAddress / 2);
      load::HttpConnection connection(bench->port(), "127." + std::to_string(run) + "." +
                                                         std::to_string(n / 250) + "." +
                                                         std::to_string(2 + n % 250));
      // The connection is made by a request that is no login.
      http::Request warm;
      warm.method = "GET";
      warm.target = "/favicon.ico";
      connection.Send(warm);
      // Each kind in turn, and each first on every other connection: the first login on a
      // connection is slower.
      for (int i = first; i < first + kPerAddress / 2; ++i) {
        for (bool exists : {(i + n) % 2 == 0, (i + n) % 2 != 0}) {
          http::Request login;
          login.method = "POST";
          login.target = "/api";
          login.headers = {{"action", "login"},
                           {"user", (exists ? "user" : "nobody") + std::to_string(i)},
                           {"pass", "wrong-guess"}};
          const auto start = std::chrono::steady_clock::now();
          std::optional<http::Response> answer = connection.Send(login);
          const double us =
              std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                  .count();
          if (!answer || answer->body.find("\"denied\"") == std::string::npos) {
            state.SkipWithError("a login was not denied");
            return;
          }
          (exists ? existing : missing).push_back(us);
        }
      }
    }
  }
  if (existing.empty() || missing.empty()) return;
  auto at = [](std::vector<double>& v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * double(v.size() - 1))];
  };
  state.counters["existing_p50_us"] = at(existing, 0.5);
  state.counters["missing_p50_us"] = at(missing, 0.5);
  state.counters["missing_over_existing"] = at(missing, 0.5) / at(existing, 0.5);
  state.counters["existing_p10_us"] = at(existing, 0.1);
  state.counters["existing_p90_us"] = at(existing, 0.9);
  state.counters["missing_p10_us"] = at(missing, 0.1);
  state.counters["missing_p90_us"] = at(missing, 0.9);
}
BENCHMARK(BM_FailedLoginOverHttp)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane
