/*
 * Tests ControlQueue end to end: how each signal becomes a control in service and console mode,
 * how EndProcessOnStop makes a stop signal end the process, the order of posted controls, and the
 * two notifications sent over a datagram socket that the test binds and names in NOTIFY_SOCKET.
 */
#include "platform/service/service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tolvane::service {
namespace {

using std::chrono::milliseconds;

TEST(ControlQueue, SignalsBecomeControlsByMode) {
  // Blocked here, before any other thread of this process exists.
  BlockControlSignals();
  // Service mode turns SIGHUP into kContinue and SIGTERM or SIGINT into kStop; console mode turns
  // all three into kInterrupt.
  struct Case {
    bool service_mode;
    int signal;
    Control control;
  } cases[] = {
      {true, SIGTERM, Control::kStop},       {true, SIGINT, Control::kStop},
      {true, SIGHUP, Control::kContinue},    {false, SIGINT, Control::kInterrupt},
      {false, SIGTERM, Control::kInterrupt}, {false, SIGHUP, Control::kInterrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.service_mode << " " << c.signal);
    // Each case builds a fresh queue, and the destructor wakes and joins the previous signal
    // thread, so only one thread sits in sigwait when the next kill arrives.
    ControlQueue controls(c.service_mode);
    controls.WatchSignals();
    kill(getpid(), c.signal);
    // The wait is bounded, so a lost signal fails the case instead of hanging it.
    std::optional<Control> got = controls.WaitFor(milliseconds(5000));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.control);
  }
}

// A start-up stuck in a blocking call takes no controls; a stop must end it all the same. The
// child's wait is bounded, so a queued control fails the test rather than hanging it.
TEST(ControlQueueDeathTest, StopSignalsEndTheProcessUntilTheRunServes) {
  // In this style the child re-executes the test binary and runs only this test up to the death
  // statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool service_mode : {false, true}) {
    for (const int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(testing::Message() << service_mode << " " << signal);
      // With EndProcessOnStop on, SignalLoop calls EndAsTheSignalWould, so the child dies by the
      // same signal; _exit(0) runs only if a control was queued instead or the wait ran out.
      EXPECT_EXIT(
          {
            BlockControlSignals();
            ControlQueue controls(service_mode);
            controls.WatchSignals();
            controls.EndProcessOnStop(true);
            kill(getpid(), signal);
            (void)controls.WaitFor(milliseconds(10000));
            _exit(0);
          },
          testing::KilledBySignal(signal), "");
    }
  }
  // Turning the flag on and then off shows that off wins: SIGTERM in console mode is queued as
  // kInterrupt and the process lives.
  BlockControlSignals();
  ControlQueue serving(false);
  serving.WatchSignals();
  serving.EndProcessOnStop(true);
  serving.EndProcessOnStop(false);
  kill(getpid(), SIGTERM);
  EXPECT_EQ(serving.WaitFor(milliseconds(5000)), Control::kInterrupt);
}

TEST(ControlQueue, PostedControlsComeOutInOrder) {
  ControlQueue controls(false);
  EXPECT_FALSE(controls.WaitFor(milliseconds(1)).has_value());
  controls.Post(Control::kPause);
  controls.Post(Control::kStop);
  EXPECT_EQ(controls.Wait(), Control::kPause);
  EXPECT_EQ(controls.Wait(), Control::kStop);
}

TEST(ControlQueue, NotifiesTheServiceManagerOnlyInServiceMode) {
  // The process id keeps the path unique, and removing it first keeps bind from failing on a
  // leftover file.
  auto path = std::filesystem::temp_directory_path() / ("notify-" + std::to_string(getpid()));
  std::filesystem::remove(path);
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  EXPECT_TRUE(ControlQueue::StartedByServiceManager());

  // The console queue returns from Notify at once, so the first datagram received must be READY=1
  // from the service queue.
  ControlQueue console(false);
  console.NotifyReady();
  ControlQueue service(true);
  service.NotifyReady();
  service.NotifyStopping();
  char buffer[64];
  ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
  // The n > 0 guard keeps a failed recv (-1) from being used as a length.
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "READY=1");
  n = recv(fd, buffer, sizeof(buffer), 0);
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "STOPPING=1");

  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(ControlQueue::StartedByServiceManager());
  close(fd);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tolvane::service
