// test-sanitize: thread
// The timer's thread is its own: destroyed or stopped while it waits for a
// deadline, the timer returns once the thread has ended, without ending the
// contexts it forgets; a deadline after a stop is served again.
#include "core/deadline_timer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/context.hpp"
#include "support/leak_checks.hpp"

namespace ormelvik {
namespace {

using ormelvik::testing::ThreadsNamed;

using namespace std::chrono_literals;

// Not a speed limit: how long a test waits before it calls a wait lost.
constexpr auto kHang = 60s;

bool EndsWithin(const ContextPtr& ctx, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ctx->Done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  return ctx->Done();
}

TEST(DeadlineTimer, DestroyedWhileItWaitsJoinsItsThread) {
  const int before = ThreadsNamed(DeadlineTimer::kThreadName);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  {
    DeadlineTimer timer;
    timer.Add(ctx, std::chrono::steady_clock::now() + 1h);
    ASSERT_EQ(ThreadsNamed(DeadlineTimer::kThreadName), before + 1);
  }
  EXPECT_EQ(ThreadsNamed(DeadlineTimer::kThreadName), before) << "the timer's thread outlived the timer";
  EXPECT_FALSE(ctx->Done()) << "a forgotten deadline ended its context";
  cancel();
}

// The program's end stops the process's timer with a deadline pending; one
// added after that still ends its context, and the thread that served it
// ends by itself once nothing is left.
TEST(DeadlineTimer, StopWhileItWaitsThenServesTheNextDeadline) {
  DeadlineTimer& timer = DeadlineTimer::Process();
  auto [far, cancelFar] = Context::WithCancel(Context::Background());
  timer.Add(far, std::chrono::steady_clock::now() + 1h);
  timer.Stop();
  EXPECT_EQ(ThreadsNamed(DeadlineTimer::kThreadName), 0) << "Stop returned before the thread ended";
  EXPECT_FALSE(far->Done());

  auto [soon, cancelSoon] = Context::WithCancel(Context::Background());
  timer.Add(soon, std::chrono::steady_clock::now() + 10ms);
  ASSERT_TRUE(EndsWithin(soon, kHang)) << "no thread served the deadline after Stop";
  ASSERT_TRUE(soon->Err());
  EXPECT_TRUE(soon->Err()->Is(ErrorKind::DeadlineExceeded));
  cancelFar();
  cancelSoon();
}

// Ending the last pending deadline lets the thread end; the next deadline
// starts one again (and joins the one before).
TEST(DeadlineTimer, AThreadRunsOnlyWhileADeadlineIsPending) {
  DeadlineTimer timer;
  for (int round = 0; round < 3; ++round) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    timer.Add(ctx, std::chrono::steady_clock::now() + 5ms);
    ASSERT_TRUE(EndsWithin(ctx, kHang)) << "round " << round;
    EXPECT_TRUE(ctx->Err()->Is(ErrorKind::DeadlineExceeded)) << "round " << round;
    cancel();
  }
  const auto until = std::chrono::steady_clock::now() + kHang;
  while (ThreadsNamed(DeadlineTimer::kThreadName) > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ThreadsNamed(DeadlineTimer::kThreadName), 0) << "a thread stayed with no deadline pending";
}

}  // namespace
}  // namespace ormelvik
