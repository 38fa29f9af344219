#include "core/context.hpp"

#include <thread>
#include <vector>

namespace ormelvik {

ContextPtr Context::Background() {
  // Not a function-local static: a static condition variable with a waiter
  // would block glibc's exit handlers. Each caller gets its own root, which
  // never ends, so there is no shared state to wait on.
  ContextPtr ctx(new Context());
  ctx->is_background_ = true;
  return ctx;
}

Context::~Context() {
  if (auto parent = parent_.lock(); parent && parent_hook_) parent->RemoveOnDone(parent_hook_);
}

std::pair<ContextPtr, CancelFunc> Context::WithCancel(const ContextPtr& parent) {
  ContextPtr child(new Context());
  if (parent) {
    child->deadline_ = parent->deadline_;
    child->parent_ = parent;
    std::weak_ptr<Context> weak = child;
    child->parent_hook_ = parent->OnDone([weak, parent_raw = parent.get()] {
      if (auto c = weak.lock()) c->End(parent_raw->Err().value_or(Error::Canceled()));
    });
  }
  std::weak_ptr<Context> weak = child;
  CancelFunc cancel = [weak] {
    if (auto c = weak.lock()) c->End(Error::Canceled());
  };
  return {child, cancel};
}

std::pair<ContextPtr, CancelFunc> Context::WithDeadline(const ContextPtr& parent,
                                                        Clock::time_point deadline) {
  auto [child, cancel] = WithCancel(parent);
  const bool own = !child->deadline_ || deadline < *child->deadline_;
  if (own) child->deadline_ = deadline;
  if (Clock::now() >= deadline) {
    child->End(Error::DeadlineExceeded());
    return {child, cancel};
  }
  // An ancestor's deadline that comes first ends this child too.
  if (!own) return {child, cancel};
  std::lock_guard lk(child->mu_);
  if (!child->err_) child->timer_key_ = DeadlineTimer::Process().Add(child, deadline);
  return {child, cancel};
}

std::pair<ContextPtr, CancelFunc> Context::WithTimeout(const ContextPtr& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

bool Context::Done() const {
  std::lock_guard lk(mu_);
  return err_.has_value();
}

std::optional<Error> Context::Err() const {
  std::lock_guard lk(mu_);
  return err_;
}

Context::CallbackId Context::OnDone(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (!err_) {
      if (is_background_) return 0;  // never ends: nothing to keep
      CallbackId id = next_id_++;
      callbacks_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::RemoveOnDone(CallbackId id) {
  if (id == 0) return;
  std::unique_lock lk(mu_);
  callbacks_.erase(id);
  // A callback that removes itself (or whose teardown does) must not wait
  // for its own end.
  if (running_thread_ == std::this_thread::get_id()) return;
  running_done_.wait(lk, [&] { return running_id_ != id; });
}

bool Context::WaitFor(Clock::duration timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return err_.has_value(); });
}

void Context::End(const Error& reason) {
  std::unique_lock lk(mu_);
  if (err_) return;
  err_ = reason;
  cv_.notify_all();
  if (auto key = std::exchange(timer_key_, std::nullopt)) {
    lk.unlock();
    DeadlineTimer::Process().Cancel(*key);
    lk.lock();
  }
  // Run callbacks one at a time without the lock, so that they may call back
  // into this context (RemoveOnDone of another hook, Err, ...).
  while (!callbacks_.empty()) {
    auto it = callbacks_.begin();
    CallbackId id = it->first;
    auto fn = std::move(it->second);
    callbacks_.erase(it);
    running_id_ = id;
    running_thread_ = std::this_thread::get_id();
    lk.unlock();
    fn();
    lk.lock();
    running_id_ = 0;
    running_thread_ = {};
    running_done_.notify_all();
  }
}

Status SleepFor(const ContextPtr& ctx, Clock::duration d) {
  if (ctx->WaitFor(d)) return std::unexpected(*ctx->Err());
  return {};
}

}  // namespace ormelvik
