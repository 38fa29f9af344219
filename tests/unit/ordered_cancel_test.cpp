// test-sanitize: thread
// Cancellation in the order the page made its calls, whatever order their
// threads run in.
#include "core/bridge/ordered_cancel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace ormelvik {
namespace {

// One operation: its cancel function counts how often it ran.
struct Op {
  std::atomic<int> cancelled{0};
  CancelFunc Cancel() {
    return [this] { ++cancelled; };
  }
};

// Each step is one method running, in the order the threads happen to run;
// the numbers are the places the page gave the calls.
TEST(OrderedCancel, ACancelReachesExactlyTheOperationsStartedBeforeIt) {
  struct Step {
    char what;  // 'b' an operation begins (and stays running), 'c' a cancel
    std::uint64_t seq;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string cancelled;  // the begun operations, in step order: 'x' cancelled, '-' not
    std::string cancels;    // the cancels' answers: 'o' ok, 'n' no context to cancel
  };
  const std::vector<Case> cases = {
      {"in order", {{'b', 1}, {'c', 2}}, "x", "o"},
      {"cancel before its operation registers", {{'c', 2}, {'b', 1}}, "x", "n"},
      {"an operation started after the cancel", {{'b', 1}, {'c', 2}, {'b', 3}}, "x-", "o"},
      {"late cancel overtaken by a new operation", {{'b', 3}, {'c', 2}}, "-", "o"},
      {"a late cancel after an earlier run", {{'b', 1}, {'c', 4}, {'b', 3}, {'b', 5}}, "xx-", "o"},
      {"cancel with nothing ever started", {{'c', 1}}, "", "n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrderedCancel cancels;
    std::vector<std::unique_ptr<Op>> ops;
    std::vector<OrderedCancel::Registration> running;
    std::string answers;
    for (const auto& step : c.steps) {
      if (step.what == 'b') {
        ops.push_back(std::make_unique<Op>());
        running.push_back(cancels.Begin(CallOrder{step.seq}, ops.back()->Cancel()));
      } else {
        answers += cancels.Cancel(CallOrder{step.seq}) ? 'o' : 'n';
      }
    }
    std::string cancelled;
    for (const auto& op : ops) {
      EXPECT_LE(op->cancelled, 1);
      cancelled += op->cancelled ? 'x' : '-';
    }
    EXPECT_EQ(cancelled, c.cancelled);
    EXPECT_EQ(answers, c.cancels);
  }
}

TEST(OrderedCancel, AnEndedOperationIsNoLongerReached) {
  OrderedCancel cancels;
  Op op;
  {
    auto running = cancels.Begin(CallOrder{1}, op.Cancel());
  }
  EXPECT_TRUE(cancels.Cancel(CallOrder{2})) << "an operation was started once";
  EXPECT_EQ(op.cancelled, 0);
  auto failed = OrderedCancel().Cancel(CallOrder{3});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "no context to cancel");
}

// The page starts an operation and cancels it; the two calls' threads race.
// Whichever runs first, the operation ends cancelled, exactly once, and the
// operation the page starts next is left alone.
TEST(OrderedCancel, RacingThreadsKeepThePagesOrder) {
  OrderedCancel cancels;
  for (int round = 0; round < 500; ++round) {
    Op started, next;
    CallOrder begin = CallOrder::Next(), cancel = CallOrder::Next(), after = CallOrder::Next();
    std::latch go(2), cancelled(1);
    std::thread op([&] {
      go.arrive_and_wait();
      auto running = cancels.Begin(begin, started.Cancel());
      cancelled.wait();  // still running when the cancel comes
    });
    std::thread canceller([&] {
      go.arrive_and_wait();
      // Every round after the first has a finished operation to go by.
      Status st = cancels.Cancel(cancel);
      cancelled.count_down();
      if (round > 0) {
        EXPECT_TRUE(st);
      }
    });
    op.join();
    canceller.join();
    auto running = cancels.Begin(after, next.Cancel());
    ASSERT_EQ(started.cancelled, 1) << "round " << round;
    ASSERT_EQ(next.cancelled, 0) << "round " << round;
  }
}

}  // namespace
}  // namespace ormelvik
