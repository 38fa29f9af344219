#include "core/deadline_timer.hpp"

#include <vector>

#include "core/context.hpp"

namespace ormelvik {

DeadlineTimer& DeadlineTimer::Process() {
  static DeadlineTimer* const timer = new DeadlineTimer();
  return *timer;
}

DeadlineTimer::Key DeadlineTimer::Add(std::shared_ptr<Context> ctx, TimePoint when) {
  std::lock_guard lk(mu_);
  Key key{when, next_id_++};
  const bool earliest = pending_.empty() || key < pending_.begin()->first;
  pending_.emplace(key, std::move(ctx));
  if (!running_) {
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  } else if (earliest) {
    cv_.notify_all();
  }
  return key;
}

void DeadlineTimer::Cancel(const Key& key) {
  std::shared_ptr<Context> released;  // let go of after the lock
  std::lock_guard lk(mu_);
  auto it = pending_.find(key);
  if (it == pending_.end()) return;
  released = std::move(it->second);
  pending_.erase(it);
  if (pending_.empty()) cv_.notify_all();
}

void DeadlineTimer::Run() {
  std::unique_lock lk(mu_);
  while (!pending_.empty()) {
    const TimePoint next = pending_.begin()->first.first;
    if (std::chrono::steady_clock::now() < next) {
      // Wakes for an earlier deadline, for the last one cancelled, or when
      // this one is due.
      cv_.wait_until(lk, next);
      continue;
    }
    std::vector<std::shared_ptr<Context>> due;
    const auto now = std::chrono::steady_clock::now();
    while (!pending_.empty() && pending_.begin()->first.first <= now) {
      due.push_back(std::move(pending_.begin()->second));
      pending_.erase(pending_.begin());
    }
    // Ending a context runs its hooks, which may add or cancel deadlines,
    // and the last reference to a context may go here: neither may find
    // this lock held.
    lk.unlock();
    for (auto& ctx : due) ctx->End(Error::DeadlineExceeded());
    due.clear();
    lk.lock();
  }
  // Nothing is left to wait for this thread, which only returns from here:
  // the next deadline starts a new one.
  running_ = false;
  thread_.detach();
}

}  // namespace ormelvik
