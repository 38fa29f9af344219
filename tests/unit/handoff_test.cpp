// test-sanitize: thread
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/handoff.hpp"
#include "support/blocking.hpp"

namespace ormelvik {
namespace {

using namespace std::chrono_literals;
using testing::Finishes;
using testing::RunAsync;
using testing::StillBlocked;

// Send keeps no value for later: it returns success only once a receiver has taken the value.
TEST(HandOff, SenderWaitsForAReceiver) {
  HandOff<std::string> q;
  auto ctx = Context::Background();
  auto sent = RunAsync([&] { return q.Send(ctx, "token"); });
  EXPECT_TRUE(StillBlocked(sent));
  auto got = q.Receive(ctx);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "token");
  ASSERT_TRUE(Finishes(sent));
  EXPECT_TRUE(sent.get());
}

TEST(HandOff, ReceiverWaitsForASender) {
  HandOff<int> q;
  auto ctx = Context::Background();
  auto got = RunAsync([&] { return q.Receive(ctx); });
  EXPECT_TRUE(StillBlocked(got));
  ASSERT_TRUE(q.Send(ctx, 42));
  ASSERT_TRUE(Finishes(got));
  auto v = got.get();
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 42);
}

TEST(HandOff, WaitsEndWithTheContext) {
  const struct {
    const char* name;
    bool send;      // which side waits
    bool deadline;  // how the context ends
  } cases[] = {
      {"sender, cancel", true, false},
      {"sender, deadline", true, true},
      {"receiver, cancel", false, false},
      {"receiver, deadline", false, true},
  };
  for (const auto& c : cases) {
    HandOff<int> q;
    auto [ctx, cancel] = c.deadline ? Context::WithTimeout(Context::Background(), 30ms)
                                    : Context::WithCancel(Context::Background());
    auto wait = RunAsync([&, ctx = ctx]() -> Status {
      if (c.send) return q.Send(ctx, 1);
      auto r = q.Receive(ctx);
      if (!r) return std::unexpected(r.error());
      return {};
    });
    if (!c.deadline) {
      EXPECT_TRUE(StillBlocked(wait)) << c.name;
      cancel();
    }
    ASSERT_TRUE(Finishes(wait)) << c.name;
    auto st = wait.get();
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().Is(ErrorKind::DeadlineExceeded), c.deadline) << c.name;
    EXPECT_EQ(st.error().Is(ErrorKind::Canceled), !c.deadline) << c.name;
    cancel();
  }
}

TEST(HandOff, AlreadyEndedContextFailsAtOnce) {
  HandOff<int> q;
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  // Both calls run on the test thread with nobody on the other side, so they must return because
  // of the context alone.
  EXPECT_FALSE(q.Send(ctx, 1));
  EXPECT_FALSE(q.Receive(ctx));
}

TEST(HandOff, WithdrawnValueIsNeverDeliveredAndTheQueueGoesOn) {
  HandOff<int> q;
  {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 20ms);
    auto st = q.Send(ctx, 1);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(ErrorKind::DeadlineExceeded));
  }
  {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 50ms);
    EXPECT_FALSE(q.Receive(ctx));  // the withdrawn 1 is gone
  }
  // A later send is delivered and its sender released (its deadline only
  // bounds the test should the sender not be released).
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 5s);
  auto sent = RunAsync([&, ctx = ctx] { return q.Send(ctx, 2); });
  auto got = q.Receive(ctx);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 2);
  ASSERT_TRUE(Finishes(sent));
  EXPECT_TRUE(sent.get());
}

// TrySend does not wait: it delivers to a receiver already waiting, or returns false and drops the
// value.
TEST(HandOff, TrySendOnlyDeliversToAWaitingReceiver) {
  HandOff<int> q;
  EXPECT_FALSE(q.TrySend(1));  // nobody waits: dropped
  auto ctx = Context::Background();
  auto got = RunAsync([&] { return q.Receive(ctx); });
  // The receiver becomes visible once it waits.
  bool delivered = false;
  // Nothing tells the test when the receiver has begun to wait, so it retries, up to 10000 times
  // with at least 1 ms between.
  for (int i = 0; i < 10000 && !delivered; ++i) {
    delivered = q.TrySend(2);
    if (!delivered) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(delivered);
  ASSERT_TRUE(Finishes(got));
  auto v = got.get();
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 2);  // not the dropped 1
  EXPECT_FALSE(q.TrySend(3));
}

TEST(HandOff, TrySendNeverTakesTheSlotOfAWaitingSender) {
  HandOff<int> q;
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto sent = RunAsync([&, ctx = ctx] { return q.Send(ctx, 1); });
  EXPECT_TRUE(StillBlocked(sent));
  // A waiting sender is not a receiver: TrySend must fail and leave the 1 in place, which Receive
  // then gets.
  EXPECT_FALSE(q.TrySend(2));  // no receiver waits
  auto got = q.Receive(ctx);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 1);
  ASSERT_TRUE(Finishes(sent));
  EXPECT_TRUE(sent.get());
}

TEST(HandOff, EveryValueReachesExactlyOneReceiver) {
  HandOff<int> q;
  auto ctx = Context::Background();
  // Sender s sends s * 200 + i, so the four cover 0 to 799 with no overlap; sender 2, for one,
  // sends 400 to 599.
  constexpr int kSenders = 4, kEach = 200;
  std::vector<std::thread> senders;
  std::atomic<int> failed_sends = 0;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i)
        if (!q.Send(ctx, s * kEach + i)) ++failed_sends;
    });
  std::mutex mu;
  // A multiset, since a set would hide a value delivered twice.
  std::multiset<int> received;
  std::vector<std::thread> receivers;
  for (int r = 0; r < 3; ++r)
    receivers.emplace_back([&, r] {
      // Receiver 0 takes 200 + 200 and the other two 200 each, 800 in all, exactly what is sent.
      // The Background context never ends, so one receive too many or too few would leave a thread
      // blocked and the joins below waiting.
      int n = kSenders * kEach / 4 + (r == 0 ? kSenders * kEach / 4 : 0);
      for (int i = 0; i < n; ++i) {
        auto v = q.Receive(ctx);
        ASSERT_TRUE(v);
        std::lock_guard lk(mu);
        received.insert(*v);
      }
    });
  for (auto& t : senders) t.join();
  for (auto& t : receivers) t.join();
  EXPECT_EQ(failed_sends, 0);
  // 800 entries with each of 0 to 799 found once leave no room for a lost, repeated or stray
  // value.
  ASSERT_EQ(received.size(), std::size_t{kSenders * kEach});
  for (int v = 0; v < kSenders * kEach; ++v) EXPECT_EQ(received.count(v), 1u) << v;
}

}  // namespace
}  // namespace ormelvik
