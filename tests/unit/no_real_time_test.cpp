#include "platform/no_real_time.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

namespace ormelvik {
namespace {

enum Outcome { kPromoted = 10, kRefused = 11, kOtherError = 12, kNotKept = 13 };

// In a child process, which the limit and the capability change for good:
// tries what WebKit does with its receive queues, from the main thread to
// a thread started afterwards, and to the main thread itself.
int PromoteInChild(bool keepOff) {
  const pid_t child = fork();
  if (child == 0) {
    if (keepOff && !KeepOffRealTime()) _exit(kNotKept);
    std::atomic<pid_t> tid{0};
    std::promise<void> release;
    std::thread other([&, released = release.get_future()] {
      tid = static_cast<pid_t>(syscall(SYS_gettid));
      released.wait();
    });
    while (tid == 0) sched_yield();
    const sched_param param{5};
    const int other_rc = sched_setscheduler(tid, SCHED_RR, &param);
    const int other_err = errno;
    const int self_rc = sched_setscheduler(0, SCHED_RR, &param);
    const int self_err = errno;
    release.set_value();
    other.join();
    if (other_rc == 0 && self_rc == 0) _exit(kPromoted);
    if (other_rc != 0 && self_rc != 0 && other_err == EPERM && self_err == EPERM) _exit(kRefused);
    _exit(kOtherError);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(KeepOffRealTime, NoThreadOfTheProcessCanBeMadeRealTimeAfterIt) {
  // Only meaningful where the process could do it before: as root (the
  // test session), with CAP_SYS_NICE or a raised RLIMIT_RTPRIO.
  const int before = PromoteInChild(false);
  if (before == kRefused) GTEST_SKIP() << "this process cannot make a thread real-time at all";
  ASSERT_EQ(before, kPromoted);
  EXPECT_EQ(PromoteInChild(true), kRefused);
}

}  // namespace
}  // namespace ormelvik
