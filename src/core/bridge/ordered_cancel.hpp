#pragma once
// Cancellation between page calls that follows the order in which the page
// made them (see CallOrder), for a pair of bound methods where one starts
// an operation and the other cancels it: a cancel reaches every operation
// the page started before it, also one whose method has not registered yet
// (that one ends as soon as it registers), and never one started after it.
#include <map>
#include <mutex>
#include <utility>

#include "core/bridge/call_order.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace ormelvik {

inline constexpr const char* kNoContextToCancel = "no context to cancel";

class OrderedCancel {
 public:
  // The operation's place among the running ones, for as long as it runs.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), order_(other.order_) {}
    Registration& operator=(Registration&&) = delete;
    ~Registration() {
      if (owner_) owner_->End(order_);
    }

   private:
    friend class OrderedCancel;
    Registration(OrderedCancel* owner, CallOrder order) : owner_(owner), order_(order) {}
    OrderedCancel* owner_ = nullptr;
    CallOrder order_;
  };

  OrderedCancel() = default;
  OrderedCancel(const OrderedCancel&) = delete;
  OrderedCancel& operator=(const OrderedCancel&) = delete;

  // Registers the operation that the call at `order` started, ended through
  // `cancel`. When a cancel the page made after that call has already run,
  // `cancel` runs at once, on this thread.
  [[nodiscard]] Registration Begin(CallOrder order, CancelFunc cancel);

  // Cancels every operation started before `order`, running or still to
  // register. Fails with "no context to cancel" while no operation has ever
  // registered (the late ones are reached all the same).
  Status Cancel(CallOrder order);

 private:
  void End(CallOrder order);

  std::mutex mu_;  // never held while a cancel function runs
  std::map<CallOrder, CancelFunc> running_;
  CallOrder cancelledBefore_;  // every operation started before it is cancelled
  bool everBegun_ = false;
};

}  // namespace ormelvik
