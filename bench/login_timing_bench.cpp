// How long a failed client API "login" takes for an account that exists and for a login name
// without one, in process (no sockets, whose noise would hide a few microseconds): the two must
// not tell an attacker which accounts exist. The goal is a ratio of the medians within the
// run-to-run spread (about 1.0); before the missing account hashed a stand-in, the existing one
// took 13-17 µs longer.
//
// The throttle is reset before every login, so that each one is checked in full; both cases pay
// the same for the reset.
// Run from the build folder: bench/login_timing_bench --benchmark_repetitions=5
// bench_links: server platform_files
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/login_throttle.h"
#include "foundation/server_database.h"
#include "foundation/server_log.h"
#include "platform/files/temp_folder.h"
#include "platform/threads/baton.h"
#include "server/app.h"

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

}  // namespace
}  // namespace tolvane
