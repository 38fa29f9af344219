// test-sanitize: thread
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/context_wait.hpp"
#include "support/blocking.hpp"

namespace ormelvik {
namespace {

using namespace std::chrono_literals;
using testing::Finishes;
using testing::RunAsync;
using testing::StillBlocked;

// A flag another thread sets, and the waits on it.
struct Flag {
  std::mutex mu;
  std::condition_variable cv;
  bool set = false;

  void Set() {
    std::lock_guard lk(mu);
    set = true;
    cv.notify_all();
  }
  // The wait as its users write it: true when the flag was set; the error
  // when the context ended first.
  Result<bool> Wait(const ContextPtr& ctx) {
    ContextWait wait(ctx, mu, cv);
    std::unique_lock lk(mu);
    if (!wait.Until(lk, [&] { return set; })) return std::unexpected(wait.Reason());
    return true;
  }
};

// A waiter on a condition that never comes wakes when its context ends,
// whichever way it ends, with no other event; each alone must suffice.
TEST(ContextWait, EndOfTheContextAloneWakesTheWaiter) {
  const struct {
    const char* name;
    std::function<std::pair<ContextPtr, CancelFunc>(const ContextPtr&)> make;
    std::function<void(const CancelFunc& own, const CancelFunc& parent)> end;
    ErrorKind want;
  } cases[] = {
      {"cancel", Context::WithCancel, [](const CancelFunc& c, const CancelFunc&) { c(); },
       ErrorKind::Canceled},
      {"parent cancelled", Context::WithCancel, [](const CancelFunc&, const CancelFunc& p) { p(); },
       ErrorKind::Canceled},
      {"deadline passes", [](const ContextPtr& p) { return Context::WithTimeout(p, 60ms); },
       [](const CancelFunc&, const CancelFunc&) {}, ErrorKind::DeadlineExceeded},
      {"parent's deadline passes",
       [](const ContextPtr& p) {
         auto [timed, unused] = Context::WithTimeout(p, 60ms);
         (void)unused;
         return Context::WithCancel(timed);
       },
       [](const CancelFunc&, const CancelFunc&) {}, ErrorKind::DeadlineExceeded},
  };
  for (const auto& c : cases) {
    auto [parent, cancelParent] = Context::WithCancel(Context::Background());
    auto [ctx, cancel] = c.make(parent);
    Flag flag;
    auto waiter = RunAsync([&flag, ctx = ctx] { return flag.Wait(ctx); });
    // A deadline may pass before this look on a loaded machine; its
    // reason below shows that the wait lasted until then.
    if (c.want == ErrorKind::Canceled) {
      EXPECT_TRUE(StillBlocked(waiter, 20ms)) << c.name;
    }
    c.end(cancel, cancelParent);
    ASSERT_TRUE(Finishes(waiter)) << c.name;
    auto got = waiter.get();
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Kind(), c.want) << c.name;
    cancel();
    cancelParent();
  }
}

TEST(ContextWait, ConditionWinsOverAnEndedContext) {
  // Already set, context already ended: the condition counts.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  Flag flag;
  flag.Set();
  auto got = flag.Wait(ctx);
  ASSERT_TRUE(got);
}

TEST(ContextWait, NotifyWakesTheWaiterAndAnEndedContextFailsAtOnce) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  Flag flag;
  auto waiter = RunAsync([&] { return flag.Wait(ctx); });
  EXPECT_TRUE(StillBlocked(waiter));
  flag.Set();
  ASSERT_TRUE(Finishes(waiter));
  EXPECT_TRUE(waiter.get());

  // A context that has ended before the wait starts: no wait at all.
  cancel();
  Flag never;
  auto late = RunAsync([&] { return never.Wait(ctx); });
  ASSERT_TRUE(Finishes(late, 2s));
  EXPECT_FALSE(late.get());
}

TEST(ContextWait, TimeLimitEndsTheWaitWithoutEndingTheContext) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  Flag flag;
  ContextWait wait(ctx, flag.mu, flag.cv);
  std::unique_lock lk(flag.mu);
  EXPECT_FALSE(wait.Until(lk, Clock::now() + 30ms, [&] { return flag.set; }));
  EXPECT_FALSE(wait.Ended());
  EXPECT_FALSE(ctx->Done());
  lk.unlock();
  cancel();
}

}  // namespace
}  // namespace ormelvik
