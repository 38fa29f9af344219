// test-sanitize: thread
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "support/blocking.hpp"
#include "support/leak_checks.hpp"

namespace ormelvik {
namespace {

using namespace std::chrono_literals;
using testing::Finishes;
using testing::RunAsync;
using testing::StillBlocked;

TEST(Context, EndsOnceWithItsReason) {
  const struct {
    const char* name;
    std::function<std::pair<ContextPtr, CancelFunc>(const ContextPtr&)> make;
    std::function<void(const CancelFunc&)> end;
    ErrorKind want;
  } cases[] = {
      {"cancel", Context::WithCancel, [](const CancelFunc& c) { c(); }, ErrorKind::Canceled},
      {"deadline in the past",
       [](const ContextPtr& p) { return Context::WithDeadline(p, Clock::now() - 1s); },
       [](const CancelFunc&) {}, ErrorKind::DeadlineExceeded},
      {"timeout passes", [](const ContextPtr& p) { return Context::WithTimeout(p, 20ms); },
       [](const CancelFunc&) {}, ErrorKind::DeadlineExceeded},
      {"cancel before the deadline", [](const ContextPtr& p) { return Context::WithTimeout(p, 30ms); },
       [](const CancelFunc& c) { c(); }, ErrorKind::Canceled},
  };
  for (const auto& c : cases) {
    auto [ctx, cancel] = c.make(Context::Background());
    c.end(cancel);
    ASSERT_TRUE(ctx->WaitFor(10s)) << c.name;
    EXPECT_TRUE(ctx->Done()) << c.name;
    ASSERT_TRUE(ctx->Err()) << c.name;
    EXPECT_EQ(ctx->Err()->Kind(), c.want) << c.name;
    // Neither a later cancel nor a passing deadline changes the reason.
    cancel();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ctx->Err()->Kind(), c.want) << c.name;
  }
}

TEST(Context, RunsUntilEnded) {
  auto bg = Context::Background();
  auto [ctx, cancel] = Context::WithTimeout(bg, 1h);
  EXPECT_FALSE(ctx->Done());
  EXPECT_FALSE(ctx->Err());
  // False means that the 20 ms ran out with the context still running. SleepFor below answers the
  // other way round: true when it slept its full time.
  EXPECT_FALSE(ctx->WaitFor(20ms));
  EXPECT_TRUE(SleepFor(ctx, 1ms));
  EXPECT_FALSE(bg->Done());
  EXPECT_FALSE(bg->Deadline());
  cancel();
  EXPECT_TRUE(ctx->Done());
}

TEST(Context, ParentEndReachesEveryDescendantButNotBack) {
  auto [root, cancel_root] = Context::WithCancel(Context::Background());
  auto [mid, cancel_mid] = Context::WithCancel(root);
  auto [leaf, cancel_leaf] = Context::WithTimeout(mid, 1h);
  auto [sibling, cancel_sibling] = Context::WithCancel(root);

  cancel_leaf();
  EXPECT_TRUE(leaf->Done());
  EXPECT_FALSE(mid->Done());
  cancel_mid();
  EXPECT_TRUE(mid->Done());
  EXPECT_FALSE(root->Done());
  EXPECT_FALSE(sibling->Done());

  cancel_root();
  EXPECT_TRUE(sibling->Done());
  EXPECT_TRUE(sibling->Err()->Is(ErrorKind::Canceled));

  // A child of an ended context is born ended, with the parent's reason.
  auto [late, cancel_late] = Context::WithCancel(root);
  EXPECT_TRUE(late->Done());
  EXPECT_TRUE(late->Err()->Is(ErrorKind::Canceled));
}

TEST(Context, ParentDeadlineReachesTheChild) {
  auto [parent, cancel_parent] = Context::WithTimeout(Context::Background(), 30ms);
  auto [child, cancel_child] = Context::WithCancel(parent);
  auto [grandchild, cancel_grandchild] = Context::WithTimeout(child, 1h);
  // The earlier deadline of an ancestor is the child's too.
  ASSERT_TRUE(grandchild->Deadline());
  EXPECT_EQ(*grandchild->Deadline(), *parent->Deadline());
  ASSERT_TRUE(grandchild->WaitFor(10s));
  EXPECT_TRUE(grandchild->Err()->Is(ErrorKind::DeadlineExceeded));
  EXPECT_TRUE(child->Err()->Is(ErrorKind::DeadlineExceeded));
}

// Deadlines share one timer thread, which wakes for a deadline earlier than
// those it waits for, and goes away once no deadline is pending.
TEST(Context, DeadlinesShareOneTimerThatEndsWhenNoneIsPending) {
  const int baseline = testing::ThreadCount();
  std::vector<std::pair<ContextPtr, CancelFunc>> far;
  for (int i = 0; i < 20; ++i) far.push_back(Context::WithTimeout(Context::Background(), 1h));
  EXPECT_LE(testing::ThreadCount(), baseline + 1);

  // Added after the far ones, due long before them.
  auto [near, cancelNear] = Context::WithTimeout(Context::Background(), 30ms);
  ASSERT_TRUE(near->WaitFor(10s));
  EXPECT_TRUE(near->Err()->Is(ErrorKind::DeadlineExceeded));
  for (auto& [ctx, cancel] : far) EXPECT_FALSE(ctx->Done());

  for (auto& [ctx, cancel] : far) cancel();
  EXPECT_TRUE(testing::WaitForThreadCount(baseline));
  // And a deadline after that starts it again.
  auto [again, cancelAgain] = Context::WithTimeout(Context::Background(), 20ms);
  EXPECT_TRUE(again->WaitFor(10s));
  EXPECT_TRUE(testing::WaitForThreadCount(baseline));
}

// A context with a deadline that nobody holds any more still ends its
// children then: they hold their parent weakly.
TEST(Context, DroppedParentStillEndsItsChildrenAtItsDeadline) {
  ContextPtr child;
  {
    auto [parent, cancelParent] = Context::WithTimeout(Context::Background(), 30ms);
    child = Context::WithCancel(parent).first;
  }
  ASSERT_TRUE(child->WaitFor(10s));
  EXPECT_TRUE(child->Err()->Is(ErrorKind::DeadlineExceeded));
}

TEST(Context, CancelFromAnotherThreadWakesWaiters) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto waiter = RunAsync([ctx] { return ctx->WaitFor(1h); });
  auto sleeper = RunAsync([ctx] { return SleepFor(ctx, 1h); });
  EXPECT_TRUE(StillBlocked(waiter));
  cancel();
  ASSERT_TRUE(Finishes(waiter));
  ASSERT_TRUE(Finishes(sleeper));
  EXPECT_TRUE(waiter.get());
  auto slept = sleeper.get();
  ASSERT_FALSE(slept);
  EXPECT_TRUE(slept.error().Is(ErrorKind::Canceled));
}

TEST(Context, OnDoneRunsOnceAndAtOnceWhenAlreadyEnded) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<int> runs = 0;
  auto id = ctx->OnDone([&] { ++runs; });
  EXPECT_NE(id, 0u);
  EXPECT_EQ(runs, 0);
  // Two threads race to cancel and a third call follows; whichever comes first runs the callback,
  // the others find the context ended.
  auto c1 = RunAsync([&] { cancel(); });
  auto c2 = RunAsync([&] { cancel(); });
  c1.get();
  c2.get();
  cancel();
  EXPECT_EQ(runs, 1);

  std::thread::id ran_on;
  // On an ended context the callback runs on the calling thread before OnDone returns, so ran_on
  // can be read without a lock. The id 0 says that nothing was registered.
  auto late = ctx->OnDone([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(late, 0u);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  ctx->RemoveOnDone(late);  // nothing left to remove
}

TEST(Context, BackgroundNeverRunsItsCallbacks) {
  auto bg = Context::Background();
  bool ran = false;
  auto id = bg->OnDone([&] { ran = true; });
  bg->RemoveOnDone(id);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(bg->Done());
}

TEST(Context, CallbacksRunWithoutTheContextsLock) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto [other, cancel_other] = Context::WithCancel(Context::Background());
  std::optional<Error> seen;
  bool nested = false;
  Context::CallbackId second = 0;
  ctx->OnDone([&] {
    seen = ctx->Err();                    // reads the context
    ctx->OnDone([&] { nested = true; });  // registers on it
    ctx->RemoveOnDone(second);            // removes another hook
    cancel_other();                       // ends another context
  });
  bool second_ran = false;
  second = ctx->OnDone([&] { second_ran = true; });
  auto done = RunAsync([&] { cancel(); });
  ASSERT_TRUE(Finishes(done));
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->Is(ErrorKind::Canceled));
  EXPECT_TRUE(nested);
  EXPECT_FALSE(second_ran);
  EXPECT_TRUE(other->Done());
}

TEST(Context, RemovedCallbackNeverRuns) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<int> runs = 0;
  // The weights 1, 10 and 100 make the sum name the callbacks that ran: 10 is the second alone, 11
  // would mean that a was not removed, 110 that the guard left its hook behind.
  auto a = ctx->OnDone([&] { runs += 1; });
  ctx->OnDone([&] { runs += 10; });
  ctx->RemoveOnDone(a);
  {
    OnDoneGuard guard(ctx, [&] { runs += 100; });
  }
  cancel();
  EXPECT_EQ(runs, 10);
}

// Once RemoveOnDone has returned, the callback is neither running nor going to run, so a caller
// can then destroy what the callback captured.
TEST(Context, RemoveWaitsForACallbackRunningElsewhere) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<bool> started = false, release = false, finished = false;
  auto id = ctx->OnDone([&] {
    started = true;
    // Gives up after 10000 naps of at least 1 ms, so the callback cannot wait for ever if release
    // is never set.
    for (int i = 0; i < 10000 && !release; ++i) std::this_thread::sleep_for(1ms);
    finished = true;
  });
  auto ender = RunAsync([&] { cancel(); });
  while (!started) std::this_thread::yield();
  auto remover = RunAsync([&] {
    ctx->RemoveOnDone(id);
    return finished.load();  // what the remover saw when it came back
  });
  EXPECT_TRUE(StillBlocked(remover));
  release = true;
  ASSERT_TRUE(Finishes(remover));
  EXPECT_TRUE(remover.get());
  ender.get();
}

// Called from inside the callback, a RemoveOnDone that waited for it to finish would never return.
TEST(Context, CallbackMayRemoveItselfWithoutWaitingForItself) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  Context::CallbackId self = 0;
  bool ran = false;
  self = ctx->OnDone([&] {
    ctx->RemoveOnDone(self);
    ran = true;
  });
  auto done = RunAsync([&] { cancel(); });
  ASSERT_TRUE(Finishes(done));
  EXPECT_TRUE(ran);
}

TEST(Context, ChildrenMadeAndDroppedWhileTheParentEnds) {
  // Children are made on several threads while the parent ends; half are
  // dropped at once (their hooks in the parent go with them), the others
  // must all end.
  for (int round = 0; round < 20; ++round) {
    auto [parent, cancel] = Context::WithCancel(Context::Background());
    // One list per thread, so the makers need no lock; the lists are read only after the joins.
    std::vector<std::vector<ContextPtr>> kept(4);
    std::vector<std::thread> makers;
    for (int t = 0; t < 4; ++t) {
      makers.emplace_back([&kept, t, parent = parent] {
        for (int i = 0; i < 50; ++i) {
          auto [child, cancel_child] = Context::WithCancel(parent);
          // Odd i are kept, 25 of 50 per thread and so 100 per round; the even ones go at the end
          // of the iteration.
          if (i % 2) kept[t].push_back(child);
        }
      });
    }
    // Does not wait for the makers, so children may be made before, during and after the parent's
    // end.
    cancel();
    for (auto& m : makers) m.join();
    // Checked with no wait: a child must be ended by the time both cancel and the WithCancel that
    // made it have returned.
    for (const auto& list : kept)
      for (const auto& child : list) ASSERT_TRUE(child->Done());
  }
}

}  // namespace
}  // namespace ormelvik
