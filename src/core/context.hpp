#pragma once
// Cancellation and deadlines. A Context ends once, either because it (or an
// ancestor) was cancelled or because its deadline passed. Anything that
// waits registers an OnDone callback to be woken when that happens: an HTTP
// transfer aborts, a pipe closes, a hand-off wakes its waiter.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/deadline_timer.hpp"
#include "core/error.hpp"

namespace ormelvik {

class Context;
using ContextPtr = std::shared_ptr<Context>;
using CancelFunc = std::function<void()>;
using Clock = std::chrono::steady_clock;

class Context : public std::enable_shared_from_this<Context> {
 public:
  using CallbackId = std::uint64_t;

  // The root context: never ends.
  static ContextPtr Background();
  // A child that ends when cancel() is called or when the parent ends.
  static std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent);
  // A child that also ends at the given time (error DeadlineExceeded). The
  // process's DeadlineTimer ends it then; no thread of its own.
  static std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr& parent,
                                                        Clock::time_point deadline);
  static std::pair<ContextPtr, CancelFunc> WithTimeout(const ContextPtr& parent, Clock::duration timeout);

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool Done() const;
  // Why the context ended: Error::Canceled() or Error::DeadlineExceeded();
  // nullopt while it runs.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const { return deadline_; }

  // Runs `fn` once when the context ends; at once, on the calling thread,
  // when it has already ended. The callback runs without any lock of the
  // context held, so it may cancel other contexts or take its own locks.
  // Returns an id for RemoveOnDone (0 when it already ran).
  CallbackId OnDone(std::function<void()> fn);
  // Forgets a callback that has not run yet. When the callback is running
  // on another thread at that moment, waits for it to finish, so that the
  // caller may free what the callback uses once this returns.
  void RemoveOnDone(CallbackId id);

  // Blocks until the context ends or `timeout` passes. True when it ended.
  bool WaitFor(Clock::duration timeout) const;

  // Ends the context with the given reason (used by cancel functions and the
  // DeadlineTimer); later calls do nothing.
  void End(const Error& reason);

 private:
  Context() = default;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<Error> err_;
  std::optional<Clock::time_point> deadline_;
  std::map<CallbackId, std::function<void()>> callbacks_;
  CallbackId next_id_ = 1;
  CallbackId running_id_ = 0;  // callback being run by End, if any
  std::thread::id running_thread_;
  std::condition_variable running_done_;
  bool is_background_ = false;
  // Keeps the parent's registration so a finished child can unhook itself.
  std::weak_ptr<Context> parent_;
  CallbackId parent_hook_ = 0;
  // Its own pending deadline, when earlier than any ancestor's.
  std::optional<DeadlineTimer::Key> timer_key_;
};

// Removes an OnDone registration when it goes out of scope: ties the hook to
// the scope of the operation that waits.
class OnDoneGuard {
 public:
  OnDoneGuard(ContextPtr ctx, std::function<void()> fn)
      : ctx_(std::move(ctx)), id_(ctx_->OnDone(std::move(fn))) {}
  ~OnDoneGuard() {
    if (id_) ctx_->RemoveOnDone(id_);
  }
  OnDoneGuard(const OnDoneGuard&) = delete;
  OnDoneGuard& operator=(const OnDoneGuard&) = delete;

 private:
  ContextPtr ctx_;
  Context::CallbackId id_;
};

// Sleeps for `d` or until the context ends. Returns the context's error when
// it ended first.
Status SleepFor(const ContextPtr& ctx, Clock::duration d);

}  // namespace ormelvik
