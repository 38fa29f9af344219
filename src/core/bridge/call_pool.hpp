#pragma once
// The threads that run the page's calls, owned and joined here.
//
// Most calls end within a millisecond (a setting, the session list), but
// some wait on something outside the process for as long as it takes: a
// sign-in waits for the user in the browser, a link creation for its whole
// body, a chunk write until the link request has taken its bytes, a keyring
// call for an unlock dialog, and every call that arrives during start-up
// waits at the dispatcher's gate. A fixed set of workers would let a few of
// those hold back everything behind them, so the pool keeps `kept` workers
// waiting for the next call and, while every thread is busy, starts another
// one, up to `most` threads in all. A thread beyond `kept` ends once it has
// had nothing to do for `linger`.
//
// A call that finds `most` threads busy waits in the queue, in the order of
// arrival, until one of them is free: it is not refused. The page holds one
// sign-in, one link creation and one chunk write at a time, and a burst of
// quick calls (start-up's) ends as fast as the calls themselves, so `most`
// busy threads means a page gone wrong, and a refusal would only turn a
// delay into a broken screen. Nothing waits for ever meanwhile: every
// blocking call's wait ends, by its limit or by a cancel (the sign-in's
// limit, the keyring's limits, the program's context ending when the
// window closes).
//
// Close refuses new calls; the calls already queued still run, so that each
// of them is answered (their own waits end with the program's context).
// The destructor closes and joins every thread the pool started.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace ormelvik {

class CallPool {
 public:
  struct Size {
    std::size_t kept = 4;
    // Room for every call that may block at once (one sign-in, one link
    // creation, one chunk write, the keyring's questions, the calls held at
    // start-up) with quick ones beside them.
    std::size_t most = 64;
    std::chrono::milliseconds linger{5000};
  };

  CallPool() : CallPool(Size{}) {}
  explicit CallPool(Size size);
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Runs `call` on a free worker, on a new thread while fewer than `most`
  // run, or else once a thread is free. False, without running it, once the
  // pool is closed or no thread could be started for it.
  bool Run(std::function<void()> call);
  // Takes no call any more; the queued ones still run.
  void Close();
  // Closes and waits for every thread. Not from one of the pool's calls.
  void Join();

 private:
  struct Worker {
    std::thread thread;
    bool done = false;  // under mu_: the thread has left its loop
  };
  void Work(std::list<Worker>::iterator self);
  // Joins the workers that have ended; under mu_, returns them to join.
  std::list<Worker> TakeEnded();

  const Size size_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::list<Worker> workers_;
  std::size_t live_ = 0;  // workers not done
  std::size_t idle_ = 0;  // of them, waiting for a call
  bool closed_ = false;
};

}  // namespace ormelvik
