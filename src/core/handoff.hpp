#pragma once
// An unbuffered queue: Send returns only once a receiver has taken the value,
// Receive waits for a sender. Both waits end when the given context ends.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "core/context.hpp"
#include "core/context_wait.hpp"

namespace ormelvik {

template <class T>
class HandOff {
 public:
  // Waits for a receiver to take `value`. Fails with the context's error when
  // it ends first; the value is then not delivered.
  Status Send(const ContextPtr& ctx, T value) {
    ContextWait wait(ctx, mu_, cv_);
    std::unique_lock lk(mu_);
    // One sender at a time owns the slot.
    if (!wait.Until(lk, [&] { return !slot_.has_value(); }) || wait.Ended())
      return std::unexpected(wait.Reason());
    slot_.emplace(std::move(value));
    std::uint64_t ticket = ++sent_;
    cv_.notify_all();
    if (wait.Until(lk, [&] { return taken_ >= ticket; })) return {};
    // The context ended before anyone took the value: withdraw it, and its
    // ticket with it, so that the next sender's ticket is the next one taken.
    slot_.reset();
    --sent_;
    cv_.notify_all();
    return std::unexpected(wait.Reason());
  }

  // Waits for a sender. Fails with the context's error when it ends first.
  Result<T> Receive(const ContextPtr& ctx) {
    ContextWait wait(ctx, mu_, cv_);
    std::unique_lock lk(mu_);
    ++receivers_;
    const bool sent = wait.Until(lk, [&] { return slot_.has_value(); });
    --receivers_;
    if (!sent) return std::unexpected(wait.Reason());
    T value = std::move(*slot_);
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return value;
  }

  // Hands the value over only when a receiver is waiting right now; never
  // blocks. True when it was delivered.
  bool TrySend(T value) {
    std::unique_lock lk(mu_);
    if (receivers_waiting() == 0 || slot_.has_value()) return false;
    slot_.emplace(std::move(value));
    ++sent_;
    cv_.notify_all();
    return true;
  }

 private:
  std::size_t receivers_waiting() const { return receivers_; }

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> slot_;
  std::uint64_t sent_ = 0;
  std::uint64_t taken_ = 0;
  std::size_t receivers_ = 0;
};

}  // namespace ormelvik
