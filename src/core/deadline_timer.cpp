#include "core/deadline_timer.hpp"

#include <pthread.h>

#include <vector>

#include "core/context.hpp"

namespace ormelvik {

DeadlineTimer& DeadlineTimer::Process() {
  static DeadlineTimer* const timer = new DeadlineTimer();
  // The exit joins the thread: whatever still waits for a deadline then
  // goes with the process.
  static const struct StopAtExit {
    ~StopAtExit() { timer->Stop(); }
  } stopAtExit;
  return *timer;
}

DeadlineTimer::~DeadlineTimer() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  EndThread();
}

std::thread DeadlineTimer::Start() {
  std::thread ended = std::move(thread_);
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  // Named from here, so that it has its name as soon as Add returns.
  pthread_setname_np(thread_.native_handle(), kThreadName);
  return ended;
}

DeadlineTimer::Key DeadlineTimer::Add(std::shared_ptr<Context> ctx, TimePoint when) {
  std::thread ended;  // has left Run: joined at once, after the lock
  Key key;
  {
    std::lock_guard lk(mu_);
    key = Key{when, next_id_++};
    const bool earliest = pending_.empty() || key < pending_.begin()->first;
    pending_.emplace(key, std::move(ctx));
    if (!running_ && !stopping_) {
      ended = Start();
    } else if (earliest) {
      cv_.notify_all();
    }
  }
  if (ended.joinable()) ended.join();
  return key;
}

void DeadlineTimer::EndThread() {
  std::map<Key, std::shared_ptr<Context>> forgotten;  // let go of after the lock
  std::thread thread;
  {
    std::lock_guard lk(mu_);
    forgotten.swap(pending_);
    thread = std::move(thread_);
    cv_.notify_all();
  }
  if (thread.joinable()) thread.join();
}

void DeadlineTimer::Stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  EndThread();
  std::thread ended;
  {
    std::lock_guard lk(mu_);
    stopping_ = false;
    running_ = false;
    if (!pending_.empty()) ended = Start();
  }
  if (ended.joinable()) ended.join();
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
  while (!pending_.empty() && !stopping_) {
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
  // The next deadline starts a new thread, which joins this one.
  running_ = false;
}

}  // namespace ormelvik
