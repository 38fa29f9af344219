#pragma once
// The threads an object starts for its work, in one place: each runs one
// task, and all of them are joined before the object goes (Join, or the
// destructor). A thread whose task has finished is joined at the next
// Spawn, so that a long-lived owner does not pile up ended threads.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace ormelvik {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { Join(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `task` on a thread of its own.
  void Spawn(std::function<void()> task);
  // Waits for every thread started so far. Not from one of them.
  void Join();

 private:
  struct Member {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Member> members_;
};

}  // namespace ormelvik
