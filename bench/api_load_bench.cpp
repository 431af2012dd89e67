// The client API under load, measured against the real server program on loopback with
// kept-alive connections: requests per second and latency percentiles of "library_colors" (a
// library of 1,000 spectral colours), "get_color" and "login" with 1, 8 and 64 concurrent
// clients; and start-up: time to "Application is ready" and peak resident size with 200
// library files of 1,000 colours each.
//
// The program is found beside this one (../server/TolvaneServer) or in $TOLVANE_SERVER_BINARY.
// Run from the build folder: bench/api_load_bench --benchmark_min_time=2
// bench_links: load_support platform_files
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "colour/cm_spectral.h"
#include "platform/files/temp_folder.h"
#include "tests/load/api_client.h"
#include "tests/load/server_process.h"

namespace tolvane::load {
namespace {

constexpr char kLibrary[] = "Bench library";
constexpr int kColours = 1000;

std::string SpectralColoursBody(int first, int count) {
  Json colours = Json::Array();
  for (int i = first; i < first + count; ++i) {
    std::vector<double> spectrum;
    for (int w = 0; w < 36; ++w) spectrum.push_back(0.05 + 0.9 * ((i * 7 + w * 13) % 36) / 35.0);
    cmSpectral colour(spectrum, "M0");
    colour.name = "Colour " + std::to_string(i);
    colours.Append(colour.toJson());
  }
  return colours.ToText(JsonNumberStyle::kG20);
}

// The server the request benchmarks talk to, with one library of kColours spectral colours.
class BenchServer {
 public:
  BenchServer() : server_(folder_.path(), FreeTcpPort(), FreeUdpPort()) {
    if (!server_.WaitUntilReady()) {
      error_ = "the server did not start: " + server_.StandardError();
      return;
    }
    ApiClient client(server_.port(), kAdminUser, kAdminPassword);
    client.Call("new_library", {{"name", kLibrary}});
    for (int first = 0; first < kColours; first += 100) {
      ApiAnswer answer =
          client.Call("add_colors", {{"library", kLibrary}}, SpectralColoursBody(first, 100));
      if (answer.json.IntegerOr("errors", -1) != 0) error_ = "colours refused: " + answer.body;
    }
  }
  ~BenchServer() { server_.Stop(SIGINT); }

  uint16_t port() const { return server_.port(); }
  const std::string& error() const { return error_; }
  // The library file, for the start-up benchmark to copy.
  std::filesystem::path LibraryFile() const {
    return folder_.path() / "Tolvane Server" / "Libraries" / (std::string(kLibrary) + ".tolva");
  }

 private:
  files::TempFolder folder_{"api-load-bench"};
  ServerProcess server_;
  std::string error_;
};

std::unique_ptr<BenchServer> g_server;

// Latencies of all threads of one run; the last thread to finish reports the percentiles.
struct Latencies {
  std::mutex mu;
  std::vector<double> ms;
  int finished = 0;
} g_latencies;

void Report(benchmark::State& state, std::vector<double>& mine) {
  std::lock_guard lock(g_latencies.mu);
  g_latencies.ms.insert(g_latencies.ms.end(), mine.begin(), mine.end());
  if (++g_latencies.finished < state.threads()) return;
  auto& all = g_latencies.ms;
  std::sort(all.begin(), all.end());
  auto at = [&](double q) {
    return all.empty() ? 0 : all[std::min(all.size() - 1, size_t(q * all.size()))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p90_ms"] = at(0.90);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = all.empty() ? 0 : all.back();
  all.clear();
  g_latencies.finished = 0;
}

void RunRequests(benchmark::State& state, const char* action, const http::HeaderList& headers,
                 const char* expect_member) {
  if (!g_server->error().empty()) {
    state.SkipWithError(g_server->error().c_str());
    return;
  }
  ApiClient client(g_server->port(), kAdminUser, kAdminPassword);
  // "login" signs in by name each time; the others use the token of one sign-in.
  if (std::string(action) != "login") client.Call("login", {});
  client.ParseAnswers(false);
  const std::string member = std::string("\"") + expect_member + "\":";
  std::vector<double> latencies;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ApiAnswer answer = client.Call(action, headers);
    latencies.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    if (answer.body.find(member) == std::string::npos) {
      state.SkipWithError(("unexpected answer: " + answer.body.substr(0, 200)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  Report(state, latencies);
}

void BM_LibraryColors(benchmark::State& state) {
  RunRequests(state, "library_colors", {{"library", kLibrary}}, "list");
}
void BM_GetColor(benchmark::State& state) {
  RunRequests(state, "get_color", {{"library", kLibrary}, {"reference", "Colour 500"}}, "data");
}
void BM_Login(benchmark::State& state) { RunRequests(state, "login", {}, "token"); }

BENCHMARK(BM_LibraryColors)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(BM_GetColor)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(BM_Login)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

long ResidentHighWaterKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

// 200 copies of the 1,000-colour library file; every start opens all of them.
void BM_StartUp200Libraries(benchmark::State& state) {
  if (!g_server->error().empty()) {
    state.SkipWithError(g_server->error().c_str());
    return;
  }
  files::TempFolder shared("startup-bench");
  const auto libraries = shared.path() / "Tolvane Server" / "Libraries";
  std::filesystem::create_directories(libraries);
  for (int i = 0; i < 200; ++i) {
    std::filesystem::copy_file(g_server->LibraryFile(),
                               libraries / ("Library " + std::to_string(i) + ".tolva"));
  }
  long peak_kib = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ServerProcess server(shared.path(), FreeTcpPort(), FreeUdpPort());
    if (!server.WaitUntilReady(std::chrono::minutes(5))) {
      state.SkipWithError(("no start: " + server.StandardError()).c_str());
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    peak_kib = std::max(peak_kib, ResidentHighWaterKib(server.pid()));
    ApiClient client(server.port(), kAdminUser, kAdminPassword);
    auto names = client.LibraryNames();
    if (!names || names->size() != 200) state.SkipWithError("libraries missing after start-up");
    server.Stop(SIGINT);
  }
  state.counters["peak_rss_mib_when_ready"] = peak_kib / 1024.0;
  state.counters["colours"] = 200.0 * kColours;
}

BENCHMARK(BM_StartUp200Libraries)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane::load

// Our own main: the server is started once for all request benchmarks.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tolvane::load::g_server = std::make_unique<tolvane::load::BenchServer>();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tolvane::load::g_server.reset();
  return 0;
}
