#pragma once
// The one thread that ends contexts whose deadline passes. A deadline must
// end its context even when nobody waits on it, because what hangs on the
// context's end (an HTTP transfer that aborts, a pipe that closes) only
// hears of it through the context's OnDone hooks. One thread serves every
// deadline of the process; it runs only while a deadline is pending and
// ends when none is left, so an idle program has no timer thread at all.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace ormelvik {

class Context;

class DeadlineTimer {
 public:
  // Identifies one pending deadline, for Cancel.
  using TimePoint = std::chrono::steady_clock::time_point;
  using Key = std::pair<TimePoint, std::uint64_t>;

  // The process's timer. Never destroyed: contexts may end or be destroyed
  // during the program's exit, after static objects are gone.
  static DeadlineTimer& Process();

  // Ends `ctx` with DeadlineExceeded at `when`, unless Cancel comes first.
  // Keeps the context alive until then, so that its children, which hold
  // their parent weakly, still end at the deadline when nobody else holds it.
  Key Add(std::shared_ptr<Context> ctx, TimePoint when);
  // Forgets a pending deadline (its context ended); does nothing when it
  // has already fired.
  void Cancel(const Key& key);

  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

 private:
  DeadlineTimer() = default;
  ~DeadlineTimer() = default;
  void Run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<Key, std::shared_ptr<Context>> pending_;
  std::uint64_t next_id_ = 1;
  std::thread thread_;
  bool running_ = false;
};

}  // namespace ormelvik
