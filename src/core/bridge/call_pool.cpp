#include "core/bridge/call_pool.hpp"

#include <system_error>
#include <utility>

namespace ormelvik {

CallPool::CallPool(Size size) : size_(size) {}

CallPool::~CallPool() { Join(); }

std::list<CallPool::Worker> CallPool::TakeEnded() {
  std::list<Worker> ended;
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done) {
      ended.splice(ended.end(), workers_, it++);
    } else {
      ++it;
    }
  }
  return ended;
}

bool CallPool::Run(std::function<void()> call) {
  std::list<Worker> ended;  // joined after the lock
  bool taken = true;
  {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    ended = TakeEnded();
    queue_.push_back(std::move(call));
    // Each idle worker takes one queued call; a call beyond them gets a
    // thread of its own while there is room, or waits for the first free.
    if (queue_.size() > idle_ && live_ < size_.most) {
      auto self = workers_.emplace(workers_.end());
      try {
        self->thread = std::thread([this, self] { Work(self); });
        ++live_;
      } catch (const std::system_error&) {
        workers_.erase(self);
        // With no thread at all nobody would ever run it.
        if (live_ == 0) {
          queue_.pop_back();
          taken = false;
        }
      }
    } else if (idle_ > 0) {
      wake_.notify_one();
    }
  }
  for (auto& w : ended) w.thread.join();
  return taken;
}

void CallPool::Work(std::list<Worker>::iterator self) {
  std::unique_lock lk(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (closed_) break;
      ++idle_;
      const bool woken = wake_.wait_for(lk, size_.linger, [this] { return !queue_.empty() || closed_; });
      --idle_;
      if (!woken && live_ > size_.kept) break;
      continue;
    }
    std::function<void()> call = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    call();
    call = nullptr;  // what it holds goes outside the lock
    lk.lock();
  }
  --live_;
  self->done = true;
}

void CallPool::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  wake_.notify_all();
}

void CallPool::Join() {
  Close();
  std::list<Worker> all;
  {
    std::lock_guard lk(mu_);
    all.splice(all.end(), workers_);
  }
  for (auto& w : all) w.thread.join();
}

}  // namespace ormelvik
