// The real TolvaneServer program run as a child process for load and fault tests and for the
// load benchmarks: its own shared data folder, a loopback port, output captured in files.
//
// Distinct objects: safe. Shared objects: unsafe (one thread starts, waits for and stops it).
#ifndef TOLVANE_TESTS_LOAD_SERVER_PROCESS_H_
#define TOLVANE_TESTS_LOAD_SERVER_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::load {

// A TCP port that was free on every local address a moment ago.
uint16_t FreeTcpPort();
// A UDP port that was free on every local address a moment ago.
uint16_t FreeUdpPort();

// The program: $TOLVANE_SERVER_BINARY, else server/TolvaneServer in the build folder that holds
// the running executable (tests/load/ or bench/ beside server/).
std::filesystem::path ServerBinary();

// The administrator account every run gets through TOLVANE_INITIAL_ADMIN_PASSWORD.
inline constexpr char kAdminUser[] = "Admin";
inline constexpr char kAdminPassword[] = "load-test-secret";

class ServerProcess {
 public:
  // Starts the program on `port` with `shared_data` as its shared application-data folder and
  // `discovery_port` for LAN discovery on 127.0.0.1. Output goes to files in `shared_data`.
  // `extra_env` ("NAME=value") adds to the environment, replacing what the run would set under
  // that name (a TOLVANE_SHARED_DATA there leaves `shared_data` the folder of the output only).
  // The program inherits the caller's umask. With `run_as`, it runs as that user and its group
  // (the caller must be root), for the faults only a user other than root meets; a copy of the
  // program and its resources in `shared_data`/program, which that user must be able to reach.
  ServerProcess(const std::filesystem::path& shared_data, uint16_t port, uint16_t discovery_port,
                std::vector<std::string> extra_args = {}, std::vector<std::string> extra_env = {},
                std::optional<uid_t> run_as = std::nullopt);
  // Kills a process that still runs.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Waits until standard output holds "Application is ready"; false when the program ended or
  // `limit` passed first.
  bool WaitUntilReady(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Waits for the program to end by itself: its exit status as Stop gives it, or -1 when it
  // still runs after `limit`.
  int WaitForExit(std::chrono::milliseconds limit);
  // Sends `signal` and waits for the end; the exit status, 1000 + signal number when a signal
  // ended it, or -1 when it did not end within 30 s (it is then killed).
  int Stop(int signal);
  // Whether the process still runs.
  bool Running();
  // The largest resident set of the process in KiB, known once it has ended; 0 before.
  long PeakResidentKib() const { return peak_resident_kib_; }

  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }
  std::string StandardOutput() const;
  std::string StandardError() const;

 private:
  bool Reap(bool wait);

  pid_t pid_ = -1;
  uint16_t port_;
  std::filesystem::path out_file_, err_file_;
  int status_ = -1;
  long peak_resident_kib_ = 0;
};

}  // namespace tolvane::load

#endif  // TOLVANE_TESTS_LOAD_SERVER_PROCESS_H_
