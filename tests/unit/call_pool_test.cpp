// test-sanitize: thread
#include "core/bridge/call_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/bridge/bridge_dispatcher.hpp"
#include "core/context.hpp"
#include "core/context_wait.hpp"
#include "service/upload/upload_service.hpp"

namespace ormelvik {
namespace {

using namespace std::chrono_literals;

// Not a speed limit: how long a test waits before it calls a call lost.
constexpr auto kHang = 60s;

// The answers of the calls a test made, by the test's own number for each.
class Answers {
 public:
  void Put(int id, Result<std::string> answer) {
    std::lock_guard lk(mu_);
    answers_.insert_or_assign(id, std::move(answer));
    cv_.notify_all();
  }
  // Whether `n` calls are answered before the test gives them up as lost.
  bool AwaitCount(std::size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kHang, [&] { return answers_.size() >= n; });
  }
  bool Has(int id) {
    std::lock_guard lk(mu_);
    return answers_.contains(id);
  }
  Result<std::string> Get(int id) {
    std::lock_guard lk(mu_);
    return answers_.at(id);
  }
  std::size_t Count() {
    std::lock_guard lk(mu_);
    return answers_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, Result<std::string>> answers_;
};

// A call that has started, as a test waits for it.
class Entered {
 public:
  void Mark() {
    std::lock_guard lk(mu_);
    ++n_;
    cv_.notify_all();
  }
  bool Await(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kHang, [&] { return n_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

// Holds the calls that wait on it until Open.
class Latch {
 public:
  void Wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Opens the latch when it goes, as a failed check leaves the test: made
  // after the pool, it lets the pool's destructor join.
  struct OpenOnExit {
    Latch& latch;
    ~OpenOnExit() { latch.Open(); }
  };

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The bridge's road through the pool: the path's method runs on a pool
// thread with the call's order, and its answer is kept under `id`.
void Submit(CallPool& pool, const BridgeDispatcher& dispatcher, Answers& answers, int id, std::string path,
            nlohmann::json args = nlohmann::json::array()) {
  const CallOrder order = CallOrder::Next();
  ASSERT_TRUE(pool.Run([&dispatcher, &answers, id, path = std::move(path), args = std::move(args), order] {
    answers.Put(id, dispatcher.CallParsed(path, args, order));
  }));
}

// A sign-in waiting for the browser and a chunk write waiting on its stream
// (nobody reads it) hold two threads; the hundred quick calls that the page
// makes meanwhile are each answered all the same. Ending the program's
// context, and closing the transfer's streams as a closing window does,
// releases the two. With the bridge's size, and with the least room that
// leaves one thread for the quick calls, where the pool must start threads
// beyond its kept one.
class BlockedCalls : public testing::TestWithParam<CallPool::Size> {};

INSTANTIATE_TEST_SUITE_P(Sizes, BlockedCalls,
                         testing::Values(CallPool::Size{}, CallPool::Size{.kept = 1, .most = 3}),
                         [](const auto& info) {
                           return "kept" + std::to_string(info.param.kept) + "most" +
                                  std::to_string(info.param.most);
                         });

TEST_P(BlockedCalls, DoNotHoldBackQuickOnes) {
  auto [program, endProgram] = Context::WithCancel(Context::Background());
  auto uploads = std::make_shared<service::UploadService>();
  uploads->Init({"file1"});
  Entered entered;
  BridgeDispatcher dispatcher;
  dispatcher.BindFunction("controller.AuthBindings.Login", [&, program = program]() -> Status {
    auto [signIn, cancel] = Context::WithCancel(program);
    std::mutex mu;
    std::condition_variable cv;
    ContextWait wait(signIn, mu, cv);
    std::unique_lock lk(mu);
    entered.Mark();
    wait.Until(lk, [] { return false; });  // the browser never answers
    return std::unexpected(wait.Reason());
  });
  dispatcher.BindFunction("controller.UploadBindings.WriteFileChunk",
                          [&](std::string key, std::string name, std::string chunk) -> Status {
                            entered.Mark();
                            return uploads->WriteFileChunk(key, name, chunk);
                          });
  dispatcher.BindFunction("controller.AppBindings.GetVersion", [] { return std::string("1.2.3"); });

  CallPool pool(GetParam());
  // Also when a check fails: the pool's destructor waits for the two.
  struct Release {
    CancelFunc& endProgram;
    service::UploadService& uploads;
    ~Release() {
      endProgram();
      uploads.Init({});
    }
  } releaseOnExit{endProgram, *uploads};
  Answers answers;
  constexpr int kLogin = -1, kChunk = -2, kQuick = 100;
  Submit(pool, dispatcher, answers, kLogin, "controller.AuthBindings.Login");
  Submit(pool, dispatcher, answers, kChunk, "controller.UploadBindings.WriteFileChunk",
         {"file1", "a.pdf", "QUJD"});
  ASSERT_TRUE(entered.Await(2)) << "the blocking calls never started";
  for (int i = 0; i < kQuick; ++i)
    Submit(pool, dispatcher, answers, i, "controller.AppBindings.GetVersion");

  ASSERT_TRUE(answers.AwaitCount(kQuick))
      << "only " << answers.Count() << " of the quick calls were answered";
  for (int i = 0; i < kQuick; ++i) {
    ASSERT_TRUE(answers.Has(i)) << "quick call " << i;
    EXPECT_EQ(answers.Get(i).value_or("<error>"), "\"1.2.3\"") << "quick call " << i;
  }
  EXPECT_FALSE(answers.Has(kLogin)) << "the sign-in ended without the browser";
  EXPECT_FALSE(answers.Has(kChunk)) << "the chunk write ended without a reader";

  endProgram();
  uploads->Init({});
  ASSERT_TRUE(answers.AwaitCount(kQuick + 2)) << "a cancel did not release the blocked calls";
  EXPECT_FALSE(answers.Get(kLogin).has_value());
  EXPECT_FALSE(answers.Get(kChunk).has_value());
}

// With every thread busy, a call waits for the first one free: the pool
// never holds more than `most` threads, and no call is lost.
TEST(CallPool, BeyondItsBoundACallWaitsForAFreeThread) {
  Latch release;
  Entered entered;
  std::atomic<int> running{0}, most{0};
  auto count = [&] {
    const int now = running.fetch_add(1) + 1;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  };
  Answers answers;
  CallPool pool(CallPool::Size{.kept = 1, .most = 2, .linger = 10ms});
  Latch::OpenOnExit opened{release};
  for (int id : {0, 1}) {
    ASSERT_TRUE(pool.Run([&, id] {
      count();
      entered.Mark();
      release.Wait();
      running.fetch_sub(1);
      answers.Put(id, std::string("blocked"));
    }));
  }
  ASSERT_TRUE(entered.Await(2));
  for (int id = 2; id < 12; ++id) {
    ASSERT_TRUE(pool.Run([&, id] {
      count();
      running.fetch_sub(1);
      answers.Put(id, std::string("quick"));
    }));
  }
  // Room for a third thread, had the pool started one.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(answers.Count(), 0u) << "a call ran beside two that hold both threads";
  release.Open();
  ASSERT_TRUE(answers.AwaitCount(12));
  EXPECT_LE(most.load(), 2);
}

// Marks the end of the thread it was first touched on.
struct ThreadEnd {
  std::atomic<int>* ended = nullptr;
  ~ThreadEnd() {
    if (ended) ended->fetch_add(1);
  }
};
thread_local ThreadEnd threadEnd;

// The destructor returns only once every thread the pool started has ended:
// nothing of the pool runs on after its owner. Calls queued before Close
// still run (each is a page call waiting for its answer); calls after it
// are refused.
TEST(CallPool, CloseRunsWhatIsQueuedAndTheDestructorJoinsEveryThread) {
  std::atomic<int> started{0}, ended{0};
  Answers answers;
  Latch release;
  Entered entered;
  constexpr int kBlocked = 8, kQueued = 5;
  {
    CallPool pool(CallPool::Size{.kept = 2, .most = kBlocked, .linger = 10ms});
    Latch::OpenOnExit opened{release};
    auto mark = [&] {
      if (!threadEnd.ended) {
        threadEnd.ended = &ended;
        started.fetch_add(1);
      }
    };
    for (int id = 0; id < kBlocked; ++id) {
      ASSERT_TRUE(pool.Run([&, id] {
        mark();
        entered.Mark();
        release.Wait();
        // Still asleep when the destructor is called.
        std::this_thread::sleep_for(20ms);
        answers.Put(id, std::string("blocked"));
      }));
    }
    ASSERT_TRUE(entered.Await(kBlocked));
    for (int id = kBlocked; id < kBlocked + kQueued; ++id) {
      ASSERT_TRUE(pool.Run([&, id] {
        mark();
        answers.Put(id, std::string("queued"));
      }));
    }
    pool.Close();
    EXPECT_FALSE(pool.Run([&] { answers.Put(-1, std::string("after close")); }));
    release.Open();
  }
  EXPECT_EQ(started.load(), kBlocked);
  EXPECT_EQ(ended.load(), started.load()) << "the pool's destructor returned before its threads ended";
  EXPECT_EQ(answers.Count(), static_cast<std::size_t>(kBlocked + kQueued));
  EXPECT_FALSE(answers.Has(-1));
}

// An idle pool does not keep more than its kept workers: a burst's threads
// end after their linger, and the pool still takes calls after that.
TEST(CallPool, ThreadsBeyondTheKeptOnesEndWhenIdle) {
  std::atomic<int> started{0}, ended{0};
  Latch release;
  Entered entered;
  Answers answers;
  CallPool pool(CallPool::Size{.kept = 1, .most = 4, .linger = 10ms});
  Latch::OpenOnExit opened{release};
  for (int id = 0; id < 4; ++id) {
    ASSERT_TRUE(pool.Run([&, id] {
      if (!threadEnd.ended) {
        threadEnd.ended = &ended;
        started.fetch_add(1);
      }
      entered.Mark();
      release.Wait();
      answers.Put(id, std::string("done"));
    }));
  }
  ASSERT_TRUE(entered.Await(4));
  release.Open();
  ASSERT_TRUE(answers.AwaitCount(4));
  const auto limit = std::chrono::steady_clock::now() + kHang;
  while (ended.load() < 3 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ended.load(), 3) << "idle threads beyond the kept one stayed";
  ASSERT_TRUE(pool.Run([&] { answers.Put(4, std::string("later")); }));
  ASSERT_TRUE(answers.AwaitCount(5));
}

}  // namespace
}  // namespace ormelvik
