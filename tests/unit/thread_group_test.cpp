// test-sanitize: thread
#include "core/thread_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ormelvik {
namespace {

using namespace std::chrono_literals;

// Join waits for every task, those that tasks start while it joins included:
// an owner that frees what the tasks use after Join must find none running.
TEST(ThreadGroup, JoinWaitsForTasksStartedByTasks) {
  std::atomic<int> finished{0};
  ThreadGroup group;
  group.Spawn([&] {
    std::this_thread::sleep_for(50ms);
    group.Spawn([&] {
      std::this_thread::sleep_for(50ms);
      finished.fetch_add(1);
    });
    finished.fetch_add(1);
  });
  group.Join();
  EXPECT_EQ(finished.load(), 2);
}

}  // namespace
}  // namespace ormelvik
