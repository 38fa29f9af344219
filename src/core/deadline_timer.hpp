#pragma once
// The one thread that ends contexts whose deadline passes. A deadline must
// end its context even when nobody waits on it, because what hangs on the
// context's end (an HTTP transfer that aborts, a pipe that closes) only
// hears of it through the context's OnDone hooks. One thread serves every
// deadline of the process; it runs only while a deadline is pending and
// ends when none is left, so an idle program has no timer thread at all.
// The timer owns that thread: one that has ended is joined by the next Add
// that starts another, and Stop (or the destructor) ends and joins it.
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

  // The name of the timer's thread (at most 15 bytes).
  static constexpr const char* kThreadName = "deadline-timer";

  // The process's timer. Never destroyed: contexts may end or be destroyed
  // during the program's exit, after static objects are gone. The exit
  // stops it (Stop), after which a deadline still starts a thread.
  static DeadlineTimer& Process();

  // A timer of its own, for a test; the destructor forgets its pending
  // deadlines (their contexts do not end) and joins its thread.
  DeadlineTimer() = default;
  ~DeadlineTimer();

  // Ends `ctx` with DeadlineExceeded at `when`, unless Cancel comes first.
  // Keeps the context alive until then, so that its children, which hold
  // their parent weakly, still end at the deadline when nobody else holds it.
  Key Add(std::shared_ptr<Context> ctx, TimePoint when);
  // Forgets a pending deadline (its context ended); does nothing when it
  // has already fired.
  void Cancel(const Key& key);
  // For the end of the process: forgets every pending deadline (their
  // contexts do not end) and returns once the thread has ended. A deadline
  // added meanwhile or later starts a new thread.
  void Stop();

  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

 private:
  void Run();
  // Under the lock, with no thread running: starts one, and gives the one
  // that ended before it, to be joined after the lock.
  std::thread Start();
  // Forgets the pending deadlines and joins the thread.
  void EndThread();

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<Key, std::shared_ptr<Context>> pending_;
  std::uint64_t next_id_ = 1;
  std::thread thread_;     // the running thread, or the last one to end
  bool running_ = false;   // thread_ is in Run's loop
  bool stopping_ = false;  // Run leaves its loop
};

}  // namespace ormelvik
