/*
 * Starts the server program as a child process and watches it until it ends. Free ports come from
 * letting the kernel pick one, and the program path comes from the environment or from a search
 * upward from this executable. The constructor builds every argument and environment string,
 * forks, and execs the program with its output sent to two files in the shared folder. Readiness
 * is judged by rereading the output file. The exit is learned through Reap, which records the
 * status and peak memory; once status_ is non-negative, no method calls Reap again.
 */
#include "tests/load/server_process.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace tolvane::load {
namespace {

// The zeroed address has port 0, so bind lets the kernel pick a free port, which getsockname reads
// back. The socket is closed before returning, so another process may take the port before the
// server binds it.
uint16_t FreePort(int type) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Free on every local address, as the program binds it: a port that only 127.0.0.1 does not
  // use may still be a client socket's on 127.0.0.2.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t size = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

std::string ReadWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

uint16_t FreeTcpPort() { return FreePort(SOCK_STREAM); }
uint16_t FreeUdpPort() { return FreePort(SOCK_DGRAM); }

std::filesystem::path ServerBinary() {
  if (const char* binary = std::getenv("TOLVANE_SERVER_BINARY"); binary != nullptr && *binary)
    return binary;
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // Searches upward from the executable's folder and stops before the root. For example,
  // /b/tests/load/x checks /b/tests/load/server, then /b/tests/server, then /b/server.
  for (auto folder = self.parent_path(); !folder.empty() && folder != folder.root_path();
       folder = folder.parent_path()) {
    if (std::filesystem::exists(folder / "server" / "TolvaneServer"))
      return folder / "server" / "TolvaneServer";
  }
  // execve does not search PATH, so this bare name resolves against the current directory.
  return "TolvaneServer";
}

ServerProcess::ServerProcess(const std::filesystem::path& shared_data, uint16_t port,
                             uint16_t discovery_port, std::vector<std::string> extra_args,
                             std::vector<std::string> extra_env, std::optional<uid_t> run_as)
    : port_(port), out_file_(shared_data / "server.out"), err_file_(shared_data / "server.err") {
  std::filesystem::create_directories(shared_data);
  std::string binary = ServerBinary().string();
  if (run_as) {
    // The build folder may lie where only its owner may enter (root's home, a folder of
    // mktemp -d): the user runs a copy of the program and its resources in the data's folder.
    namespace fs = std::filesystem;
    const fs::path program = shared_data / "program";
    fs::create_directories(program);
    // Mode 0755 lets the other user enter the folder and run the copy.
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
    const fs::path from = ServerBinary();
    fs::copy_file(from, program / from.filename(), fs::copy_options::overwrite_existing);
    if (fs::is_directory(from.parent_path() / "resources"))
      fs::copy(from.parent_path() / "resources", program / "resources",
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    binary = (program / from.filename()).string();
  }
  std::vector<std::string> args = {binary, "--port=" + std::to_string(port)};
  for (auto& a : extra_args) args.push_back(std::move(a));
  std::vector<std::string> env = {
      "TOLVANE_SHARED_DATA=" + shared_data.string(),
      "TOLVANE_DISCOVERY_PORT=" + std::to_string(discovery_port),
      "TOLVANE_DISCOVERY_INTERFACE=127.0.0.1",
      std::string("TOLVANE_INITIAL_ADMIN_PASSWORD=") + kAdminPassword,
  };
  for (std::string& added : extra_env) {
    // The name keeps its '=', so "TOLVANE_SHARED_DATA=/x" removes only that exact variable, not
    // longer names sharing the prefix. An entry without '=' gives an empty name, which removes
    // every earlier entry.
    const std::string name = added.substr(0, added.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(std::move(added));
  }
  // Everything is made before fork: the child only calls async-signal-safe functions.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Inherited TOLVANE_ variables are dropped, so the child sees only the ones set here; everything
  // else passes through.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TOLVANE_", 8) != 0) envp.push_back(*e);
  }
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out = open(out_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  int err = open(err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  gid_t group = 0;
  if (run_as) {
    // Looked up before fork because getpwuid is not async-signal-safe. A uid with no passwd entry
    // uses its own number as the group.
    const passwd* user = getpwuid(*run_as);
    group = user != nullptr ? user->pw_gid : static_cast<gid_t>(*run_as);
  }
  pid_ = fork();
  if (pid_ == 0) {
    // The order matters: after setuid gives up root, setgroups and setgid would fail. Status 126
    // marks a failed switch.
    if (run_as && (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*run_as) != 0))
      _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails.
    _exit(127);
  }
  close(out);
  close(err);
}

ServerProcess::~ServerProcess() {
  // A negative status_ means the child has not been reaped yet.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
}

bool ServerProcess::WaitUntilReady(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (StandardOutput().find("Application is ready") != std::string::npos) return true;
    if (!Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

int ServerProcess::WaitForExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (status_ < 0 && !Reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

int ServerProcess::Stop(int signal) {
  if (status_ >= 0) return status_;
  kill(pid_, signal);
  if (WaitForExit(std::chrono::seconds(30)) >= 0) return status_;
  kill(pid_, SIGKILL);
  Reap(true);
  return -1;
}

bool ServerProcess::Running() { return status_ < 0 && !Reap(false); }

bool ServerProcess::Reap(bool wait) {
  int status = 0;
  rusage usage{};
  if (wait4(pid_, &status, wait ? 0 : WNOHANG, &usage) != pid_) return false;
  // For example, exit code 3 gives 3, and death by SIGTERM (15) gives 1015.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  // On Linux, ru_maxrss is in kilobytes.
  peak_resident_kib_ = usage.ru_maxrss;
  return true;
}

// Reads the whole file on every call; WaitUntilReady does this every 5 ms.
std::string ServerProcess::StandardOutput() const { return ReadWhole(out_file_); }
std::string ServerProcess::StandardError() const { return ReadWhole(err_file_); }

}  // namespace tolvane::load
