#pragma once
// Checks for calls that block: run a call on a thread of its own, then ask
// whether it is still waiting or has finished. The waits are bounded, so a
// faulty primitive fails its test instead of hanging it.
#include <chrono>
#include <future>
#include <type_traits>
#include <utility>

namespace ormelvik::testing {

template <class F>
auto RunAsync(F&& f) {
  return std::async(std::launch::async, std::forward<F>(f));
}

// True when the call has not finished after a short while. A pass cannot
// prove it would wait for ever, but a call that returns early fails it.
template <class T>
bool StillBlocked(const std::future<T>& f, std::chrono::milliseconds wait = std::chrono::milliseconds(50)) {
  return f.wait_for(wait) == std::future_status::timeout;
}

// True when the call finishes within a generous bound.
template <class T>
bool Finishes(const std::future<T>& f, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  return f.wait_for(bound) == std::future_status::ready;
}

}  // namespace ormelvik::testing
