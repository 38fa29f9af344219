#pragma once
// The one way to wait for something another thread changes: a condition
// under a mutex, and a context whose end also wakes the wait. The thread
// that changes the condition notifies the condition variable under the
// mutex; the context's end notifies it too, so a wait never polls and
// always ends when its context does (cancel, or its deadline).
#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/context.hpp"
#include "core/error.hpp"

namespace ormelvik {

class ContextWait {
 public:
  // Make it before locking `mu`: the hook it sets runs at once when `ctx`
  // has already ended, and takes `mu` itself. Let it go only after the lock
  // is released (declare it before the lock).
  ContextWait(const ContextPtr& ctx, std::mutex& mu, std::condition_variable& cv)
      : ctx_(ctx), mu_(mu), cv_(cv), hook_(ctx, [this] {
          std::lock_guard g(mu_);
          ended_ = true;
          cv_.notify_all();
        }) {}
  ContextWait(const ContextWait&) = delete;
  ContextWait& operator=(const ContextWait&) = delete;

  // Under `lk` (a lock of the mutex): waits until `ready()` holds or the
  // context has ended. True when `ready()` holds, which is asked first: a
  // condition met as the context ends still counts.
  template <class Ready>
  bool Until(std::unique_lock<std::mutex>& lk, Ready ready) {
    cv_.wait(lk, [&] { return ended_ || ready(); });
    return ready();
  }
  // The same, also giving up at `limit`.
  template <class Ready>
  bool Until(std::unique_lock<std::mutex>& lk, Clock::time_point limit, Ready ready) {
    cv_.wait_until(lk, limit, [&] { return ended_ || ready(); });
    return ready();
  }

  // Under the lock: whether the context has ended.
  bool Ended() const { return ended_; }
  // Why the context ended; call once a wait came back without its condition.
  Error Reason() const { return ctx_->Err().value_or(Error::Canceled()); }

 private:
  const ContextPtr ctx_;
  std::mutex& mu_;
  std::condition_variable& cv_;
  bool ended_ = false;
  OnDoneGuard hook_;  // last: its hook uses the members above
};

}  // namespace ormelvik
