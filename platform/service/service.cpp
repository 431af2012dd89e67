#include "platform/service/service.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tolvane::service {
namespace {

// Wakes the signal thread when the queue goes away; never reaches the application.
constexpr int kWakeSignal = SIGUSR2;

sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The signal's default action, on this thread: it ends the whole process.
[[noreturn]] void EndAsTheSignalWould(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);  // not reached: every signal watched here ends a process by default
}

}  // namespace

void BlockControlSignals() {
  sigset_t set = ControlSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ControlQueue::ControlQueue(bool service_mode) : service_mode_(service_mode) {}

ControlQueue::~ControlQueue() {
  {
    MutexLock lock(&mu_);
    stopping_ = true;
  }
  if (signal_thread_.joinable()) {
    pthread_kill(signal_thread_.native_handle(), kWakeSignal);
    signal_thread_.join();
  }
}

bool ControlQueue::StartedByServiceManager() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && socket[0] != '\0';
}

void ControlQueue::WatchSignals() {
  if (signal_thread_.joinable()) return;
  // The thread must be born with every signal it waits for blocked, the wake signal included,
  // or a signal arriving before its first sigwait would take the default action.
  sigset_t set = ControlSignals();
  sigaddset(&set, kWakeSignal);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  signal_thread_ = std::thread([this] { SignalLoop(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void ControlQueue::EndProcessOnStop(bool on) {
  MutexLock lock(&mu_);
  end_process_on_stop_ = on;
}

void ControlQueue::SignalLoop() {
  sigset_t set = ControlSignals();
  sigaddset(&set, kWakeSignal);
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    {
      MutexLock lock(&mu_);
      if (stopping_) return;
    }
    if (signal == kWakeSignal) continue;
    const bool stop = !service_mode_ || signal != SIGHUP;
    bool end_process;
    {
      MutexLock lock(&mu_);
      end_process = end_process_on_stop_;
      last_signal_ = signal;
    }
    if (stop && end_process) EndAsTheSignalWould(signal);
    if (!service_mode_) {
      Post(Control::kInterrupt);
    } else if (signal == SIGHUP) {
      Post(Control::kContinue);
    } else {
      Post(Control::kStop);
    }
  }
}

int ControlQueue::LastSignal() {
  MutexLock lock(&mu_);
  return last_signal_;
}

void ControlQueue::Post(Control control) {
  {
    MutexLock lock(&mu_);
    queue_.push_back(control);
  }
  cv_.SignalAll();
}

Control ControlQueue::Wait() {
  MutexLock lock(&mu_);
  while (queue_.empty()) cv_.Wait();
  Control control = queue_.front();
  queue_.pop_front();
  return control;
}

std::optional<Control> ControlQueue::WaitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(&mu_);
  while (queue_.empty()) {
    if (!cv_.WaitUntil(deadline) && queue_.empty()) return std::nullopt;
  }
  Control control = queue_.front();
  queue_.pop_front();
  return control;
}

void ControlQueue::NotifyReady() { Notify("READY=1"); }
void ControlQueue::NotifyStopping() { Notify("STOPPING=1"); }

void ControlQueue::Notify(const std::string& message) {
  if (!service_mode_) return;
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || path[0] == '\0') return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  size_t length = std::strlen(path);
  if (length >= sizeof(address.sun_path)) return;
  std::memcpy(address.sun_path, path, length);
  // "@name" is a socket in the abstract namespace, written with a leading NUL.
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  (void)sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&address), size);
  close(fd);
}

}  // namespace tolvane::service
